#pragma once
// The playlist pane: a two-level tree, one node per screen's play list (named
// after the screen, expanded) with one child per clip, in play-list order.
// A clip node carries its source; a play-list node carries none. Clips that
// a player is playing now are drawn in the skin's selection colour, the others
// in its font colour (Refresh redraws after a switch). Names come from files
// and are shown as plain text.
//
// Threading: main thread only. The play lists are a copy taken from the
// session (TPlaySession::Playlists); the sources they point to belong to the
// session and are valid until it closes the file, when the owner calls Clear.
#include <QWidget>

#include <functional>

#include "viewer/session/U_Playlist.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace ospry {

class TFraPlaylist : public QWidget {
  Q_OBJECT
public:
  explicit TFraPlaylist(QWidget* parent = nullptr);

  // Shows these play lists (replacing what was shown).
  void SetPlaylists(const TPlaylistManager& lists);
  void Clear();
  void Rebuild();
  // Recolours the clip nodes (IsPlaying decides the colour).
  void Refresh();

  // Whether a clip is being played (drawn in the selection colour); unset
  // means none is.
  std::function<bool(IQuernBasicSource* source)> IsPlaying;
  // A double click on a node: the clip's source, or null for a play-list
  // node. A double click on empty space calls nothing.
  std::function<void(IQuernBasicSource* source)> OnItemDblClick;

  const TPlaylistManager& Manager() const { return manager_; }
  QTreeWidget* tv_tree = nullptr;

  // The node of a clip, for tests; null when not shown.
  QTreeWidgetItem* NodeOf(const IQuernBasicSource* source) const;

private:
  void tv_treeDblClick(QTreeWidgetItem* item);

  TPlaylistManager manager_;
};

}  // namespace ospry
