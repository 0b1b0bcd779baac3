/*
 * Keeps named play lists in creation order, each holding named sources; lists are found by exact
 * name or appended, and neighbours are found by scanning every list.
 */
#include "viewer/session/U_Playlist.h"

namespace ospry {

int TPlaylistManager::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < lists_.size(); ++i)
    if (lists_[i].Name == name) return static_cast<int>(i);
  return -1;
}

TPlayList& TPlaylistManager::GetOrCreate(const std::string& name) {
  const int index = IndexOf(name);
  if (index >= 0) return lists_[static_cast<std::size_t>(index)];
  lists_.emplace_back(name);
  // The returned reference is valid only until a later append to lists_ reallocates it.
  return lists_.back();
}

bool TPlaylistManager::AddItem(const std::string& listName, const std::string& itemName, IQuernBasicSource* item) {
  GetOrCreate(listName).Items.push_back({itemName, item});
  return true;
}

IQuernBasicSource* TPlaylistManager::FindNeighbour(const IQuernBasicSource* item, bool backward) const {
  for (const TPlayList& list : lists_) {
    const auto& items = list.Items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].Item != item) continue;
      // An occurrence at a list's edge yields nothing, so the scan goes on to the item's later
      // occurrences in this list and the following ones.
      if (backward && i > 0) return items[i - 1].Item;
      if (!backward && i + 1 < items.size()) return items[i + 1].Item;
    }
  }
  return nullptr;
}

}  // namespace ospry
