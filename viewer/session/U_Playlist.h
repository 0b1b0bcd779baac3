#pragma once
// The play lists of the open file: one per screen (channel view), each an
// ordered list of clip names carrying the clip's source. The playlist tree
// shows them; the session asks them for the clip that follows an ended one.
//
// Threading: not thread-safe. The play-back session keeps its manager under
// its own lock and hands copies to the main thread.
#include <string>
#include <vector>

#include "viewer/sources/U_Interfaces.h"

namespace ospry {

struct TPlayListItem {
  std::string Name;
  IQuernBasicSource* Item = nullptr;  // not owned
};

class TPlayList {
public:
  explicit TPlayList(std::string name) : Name(std::move(name)) {}
  std::string Name;  // the screen's caption, "Screen N"
  std::vector<TPlayListItem> Items;
};

class TPlaylistManager {
public:
  // Index of the first play list named exactly name, or -1.
  int IndexOf(const std::string& name) const;
  // The play list named name, appended when there is none.
  TPlayList& GetOrCreate(const std::string& name);
  // Appends itemName with item to the play list listName (made when
  // missing). The same item may be added more than once. Always true.
  bool AddItem(const std::string& listName, const std::string& itemName, IQuernBasicSource* item);
  // The item next to item in its play list: the following one, or the
  // preceding one when backward. When item has no such neighbour the search
  // goes on past it (the rest of that list, then the next lists); null when
  // nothing is found.
  IQuernBasicSource* FindNeighbour(const IQuernBasicSource* item, bool backward) const;
  void Clear() { lists_.clear(); }
  const std::vector<TPlayList>& Lists() const { return lists_; }

private:
  std::vector<TPlayList> lists_;  // in order of creation
};

}  // namespace ospry
