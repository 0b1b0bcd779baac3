/*
 * Keeps payload entries in a vector ordered by resource name without regard to case; each entry
 * owns one file written into the registry's private folder. Extract writes the bytes and inserts
 * the entry at its sorted place, Find binary-searches that same order, and Run looks an entry up
 * and starts it with the folder's path passed through the environment. Both the insertion and the
 * lookup must use LessIgnoringCase, or the binary searches stop finding entries.
 */
#include "launcher/U_Resource.h"

#include <strings.h>

#include <algorithm>

#include "launcher/U_Payloads.h"
#include "platform/Files.h"

namespace ospry::launcher {

namespace {

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

}  // namespace

// Each registry gets its own folder whose name starts with "ospry-package-".
TResource::TResource(TEventPump pumpEvents) : folder_("ospry-package-"), pumpEvents_(std::move(pumpEvents)) {}

TResource::~TResource() {
  TerminateAll();
  DeleteAll();
}

bool TResource::Extract(const std::string& resourceName, const std::string& fileName) {
  const TPayload* payload = FindEmbeddedPayload(resourceName);
  if (payload == nullptr) return false;
  // Payloads are programs and libraries: executable, for this user only.
  if (!folder_.WriteFile(fileName, payload->data, static_cast<std::int64_t>(payload->sizeBytes), 0700)) return false;
  const std::string target = folder_.FilePath(fileName);
  auto entry = std::make_unique<TExeResource>(resourceName, target, pumpEvents_);
  // upper_bound places a repeated name after the entries that already hold it, so the list stays
  // sorted and Find still returns the earliest entry.
  auto at = std::upper_bound(list_.begin(), list_.end(), resourceName,
                             [](const std::string& name, const std::unique_ptr<TExeResource>& e) {
                               return LessIgnoringCase(name, e->ResourceName());
                             });
  list_.insert(at, std::move(entry));
  return true;
}

TExeResource* TResource::Find(const std::string& resourceName) {
  auto at = std::lower_bound(list_.begin(), list_.end(), resourceName,
                             [](const std::unique_ptr<TExeResource>& e, const std::string& name) {
                               return LessIgnoringCase(e->ResourceName(), name);
                             });
  // lower_bound only yields the first entry not ordered before the name; this check turns a
  // different neighbour, or the end, into nullptr.
  if (at == list_.end() || ::strcasecmp((*at)->ResourceName().c_str(), resourceName.c_str()) != 0)
    return nullptr;
  return at->get();
}

std::shared_ptr<TProcess> TResource::Run(const std::string& resourceName, const std::vector<std::string>& arguments) {
  TExeResource* entry = Find(resourceName);
  if (entry == nullptr) return nullptr;
  std::string folder = folder_.Path();
  // Drops the trailing '/', so the variable names the folder itself.
  if (!folder.empty()) folder.pop_back();
  return entry->Run(arguments, "", {std::string(kStarterFolderVariable) + "=" + folder});
}

void TResource::TerminateAll() {
  for (auto& entry : list_) entry->Terminate();
}

void TResource::DeleteAll() {
  for (auto& entry : list_) {
    DeleteFilePath(entry->FileName());
    // Destroying the entry runs its destructor, which ends its process if one still runs.
    entry.reset();
  }
  list_.clear();
}

}  // namespace ospry::launcher
