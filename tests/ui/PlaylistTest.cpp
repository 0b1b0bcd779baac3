/*
 * Builds playlists from fake sources, hands them to TFraPlaylist and checks the tree it draws. The
 * tree has one top-level node per list name, with that list's clips as children in the order they
 * were added. Clip colour comes from the frame's IsPlaying predicate, which is asked again on
 * Refresh. Double clicks that the tree signals reach OnItemDblClick with the clip's source, or
 * with nullptr for a list node.
 */
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "viewer/ui/Fra_Playlist.h"

namespace ospry {
namespace {

// A source whose clip info lookup always fails, whose position is kNoTime and whose frame check
// always passes; the tests use only its file name and its active flag.
class TFakeSource : public IQuernBasicSource {
public:
  explicit TFakeSource(std::string name) : IQuernBasicSource(0, std::move(name)) {}
  bool GetClipInfo(std::string&, std::string&, TDateTime&, TDateTime&) override { return false; }
  TDateTime GetPosition() override { return kNoTime; }
  bool VerifyFrames(TFrameError&) override { return true; }
};

TEST(FraPlaylist, ShowsEachPlayListWithItsClipsInOrderAndDrawsPlayingClipsSelected) {
  TFakeSource a("a.clip"), b("b.clip"), c("<b>c</b>.clip");
  TPlaylistManager lists;
  lists.AddItem("Screen 1", a.GetFileName(), &a);
  lists.AddItem("Screen 2", b.GetFileName(), &b);
  // Added after "Screen 2" but expected under the first node, after a.clip: clips group by list
  // name, not by the order of the calls.
  lists.AddItem("Screen 1", c.GetFileName(), &c);

  TFraPlaylist frame;
  // The frame calls this for each clip when colouring; here it reads the fake's active flag.
  frame.IsPlaying = [](IQuernBasicSource* s) { return s->IsActive(); };
  // Set before SetPlaylists so that the first build already colours a.
  a.SetActive(true);
  frame.SetPlaylists(lists);
  QTreeWidget& tree = *frame.tv_tree;
  ASSERT_EQ(tree.topLevelItemCount(), 2);
  EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("Screen 1"));
  EXPECT_TRUE(tree.topLevelItem(0)->isExpanded());
  ASSERT_EQ(tree.topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(tree.topLevelItem(0)->child(0)->text(0), QStringLiteral("a.clip"));
  EXPECT_EQ(tree.topLevelItem(0)->child(1)->text(0), QStringLiteral("<b>c</b>.clip"));
  EXPECT_EQ(tree.topLevelItem(1)->child(0)->text(0), QStringLiteral("b.clip"));

  // The same value the theme returns as SelectedColor in SkinTest.
  const QColor selected(105, 164, 224);
  EXPECT_EQ(frame.NodeOf(&a)->foreground(0).color(), selected);
  EXPECT_NE(frame.NodeOf(&c)->foreground(0).color(), selected);
  a.SetActive(false);
  c.SetActive(true);
  // Colours do not follow a source's flag by themselves; Refresh asks IsPlaying again.
  frame.Refresh();
  EXPECT_NE(frame.NodeOf(&a)->foreground(0).color(), selected);
  EXPECT_EQ(frame.NodeOf(&c)->foreground(0).color(), selected);

  frame.Clear();
  EXPECT_EQ(tree.topLevelItemCount(), 0);
}

TEST(FraPlaylist, DoubleClicksReportTheClipOrNothing) {
  TFakeSource a("a.clip");
  TPlaylistManager lists;
  lists.AddItem("Screen 1", "a.clip", &a);
  TFraPlaylist frame;
  frame.SetPlaylists(lists);
  std::vector<IQuernBasicSource*> clicked;
  frame.OnItemDblClick = [&](IQuernBasicSource* s) { clicked.push_back(s); };
  QTreeWidget& tree = *frame.tv_tree;
  // As the tree reports double clicks on its items.
  Q_EMIT tree.itemDoubleClicked(frame.NodeOf(&a), 0);
  // A list node has no clip, so the callback receives nullptr.
  Q_EMIT tree.itemDoubleClicked(tree.topLevelItem(0), 0);
  ASSERT_EQ(clicked.size(), 2u);
  EXPECT_EQ(clicked[0], &a);
  EXPECT_EQ(clicked[1], nullptr);
}

}  // namespace
}  // namespace ospry
