/*
 * Fills a tree with one top-level node per play list and one child per clip, and stores each
 * clip's source pointer in the child's item data so that double clicks, recolouring and lookups
 * can map a row back to its source. SetPlaylists and Clear replace the stored manager copy and
 * call Rebuild, which recreates every node and then calls Refresh. Refresh must be called again
 * whenever IsPlaying's answers change, since nothing else recolours the rows.
 */
#include "viewer/ui/Fra_Playlist.h"

#include <QTreeWidget>
#include <QVBoxLayout>

#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

namespace {
// The source pointer is stored as a quintptr under this role; play-list nodes never set it.
constexpr int kSourceRole = Qt::UserRole + 1;

IQuernBasicSource* SourceOf(const QTreeWidgetItem* item) {
  // An item with nothing under the role holds an invalid QVariant, whose value<quintptr>() is 0,
  // so play-list nodes yield null here.
  return reinterpret_cast<IQuernBasicSource*>(item->data(0, kSourceRole).value<quintptr>());
}
}  // namespace

TFraPlaylist::TFraPlaylist(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FraPlaylist"));
  resize(134, 400);
  tv_tree = new QTreeWidget(this);
  tv_tree->setObjectName(QStringLiteral("tv_tree"));
  tv_tree->setHeaderHidden(true);
  tv_tree->setIndentation(19);
  tv_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tv_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tv_tree->setExpandsOnDoubleClick(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 0);
  layout->addWidget(tv_tree);
  // Skin() may be null; Refresh then falls back to blue and the palette's text colour.
  if (TRaizeTheme* skin = Skin()) {
    skin->StyleFrame(this);
    skin->StyleTreeView(tv_tree);
  }
  connect(tv_tree, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { tv_treeDblClick(item); });
  Rebuild();
}

void TFraPlaylist::SetPlaylists(const TPlaylistManager& lists) {
  manager_ = lists;
  Rebuild();
}

void TFraPlaylist::Clear() {
  manager_ = TPlaylistManager();
  Rebuild();
}

void TFraPlaylist::Rebuild() {
  // clear() deletes every item, so pointers returned earlier by NodeOf dangle after any rebuild.
  tv_tree->clear();
  for (const TPlayList& list : manager_.Lists()) {
    auto* node = new QTreeWidgetItem(tv_tree, QStringList(QString::fromStdString(list.Name)));
    for (const TPlayListItem& entry : list.Items) {
      auto* child = new QTreeWidgetItem(node, QStringList(QString::fromStdString(entry.Name)));
      // Only the pointer is stored; the tree does not own the source.
      child->setData(0, kSourceRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry.Item)));
    }
    node->setExpanded(true);
  }
  Refresh();
}

void TFraPlaylist::Refresh() {
  const QColor selected = Skin() ? Skin()->SelectedColor() : QColor(Qt::blue);
  const QColor normal = Skin() ? Skin()->FontColor() : palette().color(QPalette::Text);
  for (int i = 0; i < tv_tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = tv_tree->topLevelItem(i);
    for (int j = 0; j < node->childCount(); ++j) {
      QTreeWidgetItem* child = node->child(j);
      IQuernBasicSource* source = SourceOf(child);
      // The callback is tested before it is called, so an unset IsPlaying draws every clip in the
      // normal colour, and a null source never reaches it.
      const bool playing = source != nullptr && IsPlaying && IsPlaying(source);
      child->setForeground(0, playing ? selected : normal);
    }
  }
}

QTreeWidgetItem* TFraPlaylist::NodeOf(const IQuernBasicSource* source) const {
  for (int i = 0; i < tv_tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = tv_tree->topLevelItem(i);
    for (int j = 0; j < node->childCount(); ++j) {
      // Returns the first match in tree order, so a source listed twice finds its first node.
      if (SourceOf(node->child(j)) == source) return node->child(j);
    }
  }
  return nullptr;
}

void TFraPlaylist::tv_treeDblClick(QTreeWidgetItem* item) {
  if (item == nullptr || !OnItemDblClick) return;
  OnItemDblClick(SourceOf(item));
}

}  // namespace ospry
