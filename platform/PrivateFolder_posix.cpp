#include "platform/PrivateFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Files.h"

namespace ospry {
namespace {

// The candidate bases in order of preference, each with a trailing '/'.
std::vector<std::string> CandidateBases() {
  std::vector<std::string> bases;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/' && DirectoryExists(runtime)) bases.push_back(IncludeTrailingDelimiter(runtime));
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0' && DirectoryExists(tmp)) bases.push_back(IncludeTrailingDelimiter(tmp));
  bases.push_back("/tmp/");
  return bases;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

std::string PrivateFolderBase() { return CandidateBases().front(); }

TPrivateFolder::TPrivateFolder(const std::string& prefix) {
  if (!IsPlainName(prefix)) return;
  for (const std::string& base : CandidateBases()) {
    std::string pattern = base + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    // mkdtemp makes the folder 0700 whatever the umask; check that what the
    // name now holds is still that folder.
    if (!IsPrivateFolder(pattern)) {
      ::rmdir(pattern.c_str());
      continue;
    }
    path_ = pattern + "/";
    ownerPid_ = static_cast<int>(::getpid());
    return;
  }
}

TPrivateFolder::~TPrivateFolder() { Remove(); }

std::string TPrivateFolder::FilePath(const std::string& name) const {
  if (!Valid() || !IsPlainName(name)) return {};
  return path_ + name;
}

int TPrivateFolder::CreateFile(const std::string& name, unsigned mode) const {
  const std::string path = FilePath(name);
  if (path.empty()) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool TPrivateFolder::WriteFile(const std::string& name, const void* data, std::int64_t count, unsigned mode) const {
  if (count < 0 || (count > 0 && data == nullptr)) return false;
  const int fd = CreateFile(name, mode);
  if (fd < 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  std::int64_t done = 0;
  bool ok = true;
  while (ok && done < count) {
    const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += n;
  }
  // The umask may have narrowed the mode given to open.
  if (ok && ::fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(FilePath(name).c_str());
  return ok;
}

bool TPrivateFolder::Remove() {
  if (!Valid()) return true;
  const std::string path = path_;
  const bool owner = ownerPid_ == static_cast<int>(::getpid());
  path_.clear();
  if (!owner) return true;
  // remove_all never follows a symbolic link it meets inside the folder.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

const TPrivateFolder* ProcessFolder() {
  // Made on first use; the static's destruction at a normal exit removes it.
  static TPrivateFolder folder("ospry-");
  return folder.Valid() ? &folder : nullptr;
}

}  // namespace ospry
