#pragma once
// The payload registry: writes embedded payloads into a private folder of its
// own (made fresh for each registry, only this user can reach it), remembers
// every file it wrote, starts payloads as processes, and at the end ends
// every process it started and removes the folder with every file in it.
//
// Two packages opened at once therefore never share or replace each other's
// files, and nothing another user planted is ever started or loaded.
//
// Failures are results: a payload that cannot be written is not registered
// (so it is neither started nor deleted) and Extract says so. Nothing throws.
//
// Threading: main thread only (see TExeResource for the process objects).
#include <memory>
#include <string>
#include <vector>

#include "launcher/U_ExeResource.h"
#include "platform/PrivateFolder.h"

namespace ospry::launcher {

class TResource {
public:
  // Makes the private folder (see platform/PrivateFolder.h). pumpEvents runs
  // while a process is being waited for.
  explicit TResource(TEventPump pumpEvents = {});
  // TerminateAll, then DeleteAll, then the folder goes: every process has
  // ended before any file is deleted.
  ~TResource();
  TResource(const TResource&) = delete;
  TResource& operator=(const TResource&) = delete;

  // True when the private folder was made; without it nothing can be
  // extracted.
  bool Valid() const { return folder_.Valid(); }

  // Writes the embedded payload resourceName into the private folder as a
  // new executable file fileName (a plain name; a name already written is
  // refused) and registers it. False, with nothing registered and no partial
  // file left, when the resource is missing or the file cannot be written.
  bool Extract(const std::string& resourceName, const std::string& fileName);

  // Starts the registered payload (names compared without regard to case)
  // with exactly these arguments in its own folder; nullptr when it is not
  // registered or could not be started. The process makes its own private
  // folders inside ours (kStarterFolderVariable), so they go with ours even
  // when it is ended at once.
  std::shared_ptr<TProcess> Run(const std::string& resourceName, const std::vector<std::string>& arguments);

  void TerminateAll();
  // Deletes every registered file (failures ignored) and empties the registry.
  void DeleteAll();

  // The registered entry of that name, or nullptr.
  TExeResource* Find(const std::string& resourceName);
  std::size_t Count() const { return list_.size(); }
  // The private folder, with a trailing '/'; "" when it could not be made.
  const std::string& TempPath() const { return folder_.Path(); }

private:
  TPrivateFolder folder_;  // declared first: removed after every entry
  TEventPump pumpEvents_;
  // Sorted by resource name without regard to case; a name written twice
  // keeps both entries (both files are deleted at the end).
  std::vector<std::unique_ptr<TExeResource>> list_;
};

}  // namespace ospry::launcher
