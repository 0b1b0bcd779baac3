// The main window end to end, on a private X server: real packages written by
// ospry-pack from media encoded at test time, played through the session into
// the panels' render windows.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

extern "C" {
#include <libavutil/log.h>
}

#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/render/U_RenderWindow.h"
#include "viewer/ui/F_Main.h"
#include "tests/ui/MainWindowFixtures.h"
#include "viewer/ui/Fra_ClickPanel.h"
#include "viewer/ui/Fra_Playlist.h"
#include "viewer/ui/Fra_Timeline.h"
#include "viewer/ui/Fra_Views.h"
#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {
namespace {

namespace fs = std::filesystem;

using test::TFixtures;
using test::WaitFor;

// One window, shown, with nothing opened from the command line.
class MainWindow : public test::TShownMainWindowTest {
protected:
  bool Open(const std::string& path) {
    const bool opened = window.OpenFile(QString::fromStdString(path), true);
    window.StartPlayback();
    return opened;
  }
  int Presents(int channel) const {
    TFraClickPanel* panel = window.Panel(channel);
    if (panel == nullptr || panel->RenderWindow() == nullptr) return 0;
    const TRenderWindowStats& stats = panel->RenderWindow()->Stats();
    return stats.openGlPresents + stats.rasterPresents;
  }
  QImage Grab(int channel) const {
    TRenderWindow* render = window.Panel(channel)->RenderWindow();
    return render->screen()->grabWindow(render->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  static QColor Selected() { return Skin()->SelectedColor(); }

  static TFixtures* fixtures;
  static std::string syncPackage, playlistPackage, mpegFile, singlePackage;
  static void SetUpTestSuite() {
    fixtures = new TFixtures("ospry-ui");
    const std::string a = fixtures->Media("gate.mkv", 100);
    const std::string b = fixtures->Media("yard.mkv", 100);
    const std::string c = fixtures->Media("road.mkv", 100);
    syncPackage = fixtures->Pack({a, b, c},
                                 "--mode sync --recorder 'Yard <recorder>' --channel '<b>Gate</b>' "
                                 "--channel Yard --channel Road --start '2026-12-11 09:30:00'",
                                 "sync-package");
    const std::string shortA = fixtures->Media("first.mkv", 25);
    const std::string shortB = fixtures->Media("second.mkv", 50);
    playlistPackage = fixtures->Pack({shortA, shortB},
                                     "--mode playlist --channel North --start '2026-12-11 21:00:00'",
                                     "playlist-package");
    // The MPEG muxer complains about every small packet; nothing is wrong.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_FATAL);
    mpegFile = fixtures->Media("plain.mpg", 50, "mpeg");
    av_log_set_level(logLevel);
    const std::string ten = fixtures->Media("ten.mkv", 250);
    singlePackage = fixtures->Pack({ten}, "--channel Ten --start '2026-12-11 12:00:00'", "single-package");
  }
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
  }
};

TFixtures* MainWindow::fixtures = nullptr;
std::string MainWindow::syncPackage;
std::string MainWindow::playlistPackage;
std::string MainWindow::mpegFile;
std::string MainWindow::singlePackage;

TEST_F(MainWindow, StartsEmptyWithItsMenuAndPanes) {
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Ospry"));
  EXPECT_EQ(window.sp_time->text(), QStringLiteral("Time:"));
  EXPECT_EQ(window.sp_dvr->text(), QStringLiteral("DVR:"));
  EXPECT_EQ(window.sp_channel->text(), QStringLiteral("Channel:"));
  EXPECT_EQ(window.mi_open->text(), QStringLiteral("Open File..."));
  // The items name their keys after a tab; the key hook carries them out.
  EXPECT_EQ(window.mi_HideControls->text(), QStringLiteral("Hide Controls \tCtrl+F1"));
  EXPECT_EQ(window.mi_FullScreen->text(), QStringLiteral("Full Screen\tEsc"));
  EXPECT_FALSE(window.mi_frame->menuAction()->isVisible());
  EXPECT_EQ(window.PanelCount(), 0);
}

TEST_F(MainWindow, SyncPackagePlaysMovingPicturesInThreePanels) {
  ASSERT_TRUE(Open(syncPackage));
  ASSERT_EQ(window.PanelCount(), 3);
  EXPECT_TRUE(window.Session().SyncPlay());
  ASSERT_TRUE(WaitFor([&] { return Presents(0) > 0 && Presents(1) > 0 && Presents(2) > 0; }));
  EXPECT_EQ(window.Session().SelectedChannel(), 0);
  EXPECT_EQ(window.Panel(0)->FrameColor(), Selected());
  EXPECT_EQ(window.Panel(1)->FrameColor(), Skin()->UnselectedColor());
  // Names from the file are shown as they are, never as markup.
  EXPECT_EQ(window.sp_dvr->text(), QStringLiteral("DVR: Yard <recorder>"));
  EXPECT_EQ(window.sp_channel->text(), QStringLiteral("Channel: <b>Gate</b>"));
  EXPECT_EQ(window.sp_channel->textFormat(), Qt::PlainText);
  ASSERT_TRUE(WaitFor([&] { return window.sp_time->text().startsWith(QStringLiteral("Time: 2026")); }));

  std::vector<QImage> before;
  for (int channel = 0; channel < 3; ++channel) before.push_back(Grab(channel));
  QTest::qWait(1000);
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NE(Grab(channel), before[channel]) << "channel " << channel << " did not move";
  }
  // For looking at the window: OSPRY_UI_SCREENSHOT_DIR names a folder.
  if (const char* folder = std::getenv("OSPRY_UI_SCREENSHOT_DIR")) {
    window.screen()->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(),
                                window.frameGeometry().width(), window.frameGeometry().height())
        .save(QString::fromLocal8Bit(folder) + QStringLiteral("/sync-package.png"));
  }
  // The panels fill the views as a 2 x 2 grid.
  EXPECT_EQ(window.FraViews1->Columns(), 2);
  EXPECT_EQ(window.FraViews1->Rows(), 2);

  // In synchronised play a click selects nothing.
  QTest::mouseClick(window.Panel(2)->pnl_main, Qt::LeftButton);
  EXPECT_EQ(window.Session().SelectedChannel(), 0);
}

// Synchronised play: the three channels show pictures at most one frame
// interval (40 ms) apart. The three pictures are read one after another, so a
// picture due between two reads, or a render thread starved by a loaded
// machine (two cores shared by parallel test runs), can show two intervals
// now and then: never more, and one at most nearly always.
TEST_F(MainWindow, SyncPlayKeepsTheChannelsWithinOneFrame) {
  ASSERT_TRUE(Open(syncPackage));
  ASSERT_EQ(window.PanelCount(), 3);
  ASSERT_TRUE(window.Session().SyncPlay());
  auto shown = [&](int channel) {
    TFrameInfo info;
    std::vector<std::uint8_t> bytes;
    TRenderThrottle* throttle = window.Session().Throttle(channel);
    return throttle && throttle->SnapshotPicture(info, bytes) ? info.Stamp : 0.0;
  };
  ASSERT_TRUE(WaitFor([&] { return shown(0) > 0 && shown(1) > 0 && shown(2) > 0; }));
  const TDateTime start = shown(0);
  int samples = 0, oneFrame = 0;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 2000) {
    QTest::qWait(30);
    TDateTime low = shown(0), high = low;
    for (int channel = 1; channel < 3; ++channel) {
      low = std::min(low, shown(channel));
      high = std::max(high, shown(channel));
    }
    const std::int64_t apart = std::llround((high - low) * kMsPerDay);
    EXPECT_LE(apart, 80) << "sample " << samples;
    if (apart <= 40) ++oneFrame;
    ++samples;
  }
  EXPECT_GE(oneFrame * 10, samples * 9) << oneFrame << " of " << samples << " samples within one frame";
  EXPECT_GT(std::llround((shown(0) - start) * kMsPerDay), 1000) << "the pictures did not move on";
}

// The "Frame Rate" menu of an MPEG file checks the first item whose rate is
// at least the source's rate; none above the last item.
TEST_F(MainWindow, FrameRateMenuChecksTheFirstItemAtLeastTheRate) {
  ASSERT_TRUE(Open(mpegFile));
  ASSERT_TRUE(window.mi_frame->menuAction()->isVisible());
  auto checked = [&] {
    QStringList names;
    for (QAction* item : window.mi_frame->actions())
      if (item->isChecked()) names << item->text();
    return names;
  };
  EXPECT_EQ(checked(), QStringList{"Default"});
  for (QAction* item : window.mi_frame->actions()) {
    if (item->text() != "25") continue;
    item->trigger();
  }
  EXPECT_EQ(checked(), QStringList{"25"});
  struct TCase {
    int rate;
    QStringList expected;
  };
  const TCase cases[] = {{12, {"25"}}, {1, {"1"}}, {2, {"5"}}, {60, {"60"}}, {61, {}}, {-1, {"Default"}}};
  for (const TCase& c : cases) {
    window.Session().SetFrameRate(c.rate);
    EXPECT_EQ(checked(), c.expected) << c.rate;
  }
  window.CloseFile();
  EXPECT_FALSE(window.mi_frame->menuAction()->isVisible());
}

TEST_F(MainWindow, ClickSelectsAndTheSingleViewFollowsThePlaylistSelection) {
  ASSERT_TRUE(Open(syncPackage));
  ASSERT_EQ(window.PanelCount(), 3);
  window.Session().SetSyncPlay(false);
  QTest::mouseClick(window.Panel(1)->pnl_main, Qt::LeftButton);
  EXPECT_EQ(window.Session().SelectedChannel(), 1);
  EXPECT_EQ(window.Panel(1)->FrameColor(), Selected());
  EXPECT_EQ(window.Panel(0)->FrameColor(), Skin()->UnselectedColor());
  EXPECT_EQ(window.sp_channel->text(), QStringLiteral("Channel: Yard"));

  // Double click: panel 1 alone.
  QTest::mouseDClick(window.Panel(1)->pnl_main, Qt::LeftButton);
  ASSERT_TRUE(window.FraViews1->IsSingleView());
  EXPECT_TRUE(window.Panel(1)->isVisible());
  EXPECT_FALSE(window.Panel(0)->isVisible());

  // A play-list double click on channel 2's clip selects channel 2; the single
  // view must show channel 2's panel, not keep channel 1's.
  QTreeWidgetItem* road = window.FraPlaylist1->tv_tree->topLevelItem(2)->child(0);
  ASSERT_NE(road, nullptr);
  Q_EMIT window.FraPlaylist1->tv_tree->itemDoubleClicked(road, 0);
  ASSERT_TRUE(WaitFor([&] { return window.Session().SelectedChannel() == 2; }));
  EXPECT_TRUE(window.FraViews1->IsSingleView());
  EXPECT_TRUE(window.Panel(2)->isVisible());
  EXPECT_FALSE(window.Panel(1)->isVisible());
  EXPECT_EQ(window.Panel(2)->geometry().size(), window.FraViews1->size());
}

TEST_F(MainWindow, PlaylistPackageSwitchesToTheNextClipAndItsItemChangesColour) {
  ASSERT_TRUE(Open(playlistPackage));
  ASSERT_EQ(window.PanelCount(), 1);
  QTreeWidget& tree = *window.FraPlaylist1->tv_tree;
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  ASSERT_EQ(tree.topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("Screen 1"));
  QTreeWidgetItem* first = tree.topLevelItem(0)->child(0);
  QTreeWidgetItem* second = tree.topLevelItem(0)->child(1);
  EXPECT_EQ(first->foreground(0).color(), Selected());
  EXPECT_NE(second->foreground(0).color(), Selected());
  ASSERT_TRUE(WaitFor([&] { return second->foreground(0).color() == Selected(); }, 10000));
  EXPECT_NE(first->foreground(0).color(), Selected());
  EXPECT_GT(Presents(0), 10);
}

TEST_F(MainWindow, MpegFilePlays) {
  ASSERT_TRUE(Open(mpegFile));
  ASSERT_EQ(window.PanelCount(), 1);
  ASSERT_TRUE(WaitFor([&] { return Presents(0) > 5; }));
  EXPECT_EQ(window.sp_channel->text().left(8), QStringLiteral("Channel:"));
}

TEST_F(MainWindow, UnknownFileTypeOnlyWhenTheUserOpenedIt) {
  const std::string junk = fixtures->Path("notes.txt");
  FILE* file = std::fopen(junk.c_str(), "w");
  std::fputs("not a clip", file);
  std::fclose(file);
  EXPECT_FALSE(window.OpenFile(QString::fromStdString(junk), false));
  EXPECT_TRUE(window.LastMessage().isEmpty());
  EXPECT_FALSE(window.OpenFile(QString::fromStdString(junk), true));
  EXPECT_EQ(window.LastMessage(), QStringLiteral("Unknown file type"));
}

TEST_F(MainWindow, DroppingThreeFilesLeavesTheThirdOpen) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(mpegFile)),
                QUrl::fromLocalFile(QString::fromStdString(syncPackage)),
                QUrl::fromLocalFile(QString::fromStdString(playlistPackage))});
  const QPointF at(100, 100);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  // Nothing is opened inside the drop itself.
  EXPECT_EQ(window.PanelCount(), 0);
  ASSERT_TRUE(WaitFor([&] { return window.FraPlaylist1->tv_tree->topLevelItemCount() == 1 &&
                                   window.FraPlaylist1->tv_tree->topLevelItem(0)->childCount() == 2; }));
  EXPECT_EQ(window.PanelCount(), 1);
  EXPECT_TRUE(window.LastMessage().isEmpty());
  ASSERT_TRUE(WaitFor([&] { return Presents(0) > 0; }));
}

TEST_F(MainWindow, ClosingEmptiesEveryPaneAndEnablesTheTimeline) {
  ASSERT_TRUE(Open(syncPackage));
  ASSERT_TRUE(WaitFor([&] { return window.sp_time->text() != QStringLiteral("Time:"); }));
  // An empty play-list clip disables the timeline (the session says so).
  static_cast<ISessionEvents&>(window).OnTimelineEnabled(false);
  ASSERT_FALSE(window.FraTimeline1->isEnabled());
  // Selecting a channel with recorded time enables it again...
  window.Session().SetSyncPlay(false);
  ASSERT_TRUE(window.SelectChannel(1));
  EXPECT_TRUE(window.FraTimeline1->isEnabled());
  // ...and so does closing.
  static_cast<ISessionEvents&>(window).OnTimelineEnabled(false);
  window.CloseFile();
  EXPECT_TRUE(window.FraTimeline1->isEnabled());
  EXPECT_EQ(window.sp_time->text(), QStringLiteral("Time:"));
  EXPECT_EQ(window.sp_dvr->text(), QStringLiteral("DVR:"));
  EXPECT_EQ(window.sp_channel->text(), QStringLiteral("Channel:"));
  EXPECT_EQ(window.PanelCount(), 0);
  EXPECT_EQ(window.FraPlaylist1->tv_tree->topLevelItemCount(), 0);
  EXPECT_TRUE(window.FraTimeline1->Bands().empty());
  // Late queued events of the closed file change nothing.
  QTest::qWait(200);
  EXPECT_EQ(window.sp_time->text(), QStringLiteral("Time:"));
}

TEST_F(MainWindow, TimelineDoubleClickMovesThePictureToTheTimeClicked) {
  ASSERT_TRUE(Open(singlePackage));
  ASSERT_TRUE(WaitFor([&] { return Presents(0) > 0; }));
  TFraTimeline& bar = *window.FraTimeline1;
  // The view shows the clip's ten seconds.
  EXPECT_NEAR((bar.ViewEnd() - bar.ViewStart()) * 86400.0, 10.0, 0.5);
  const int x = bar.pb_Bar->width() * 7 / 10;
  const TDateTime clicked = bar.XToTime(x);
  QTest::mouseDClick(bar.pb_Bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, 8));
  ASSERT_TRUE(WaitFor([&] { return bar.CursorTime() >= clicked - 0.3 / 86400.0; }))
      << "cursor at " << (bar.CursorTime() - bar.ViewStart()) * 86400.0 << " s";
  EXPECT_LT(bar.CursorTime(), clicked + 1.5 / 86400.0);
}

}  // namespace
}  // namespace ospry
