#include "platform/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
  if (const char* starter = std::getenv(kStarterFolderVariable); starter != nullptr && *starter == '/') {
    // Checked without a trailing '/', which would make lstat follow a link.
    std::string folder = starter;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (IsPrivateFolder(folder)) bases.push_back(folder + "/");
  }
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

namespace {

// What the end-signal handler removes: the process folder, reached through
// a descriptor opened when it was made, in the process that made it. Set
// once before the handlers are installed; g_armed is cleared before the
// folder is removed at a normal exit.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t g_armed = 0;
int g_folderFd = -1;
pid_t g_folderOwner = 0;
char g_folderPath[4096];

// Removes every entry directly inside the folder, then the folder, with
// async-signal-safe calls only (getdents64, unlinkat, rmdir); a folder
// inside is removed when empty. Scans again while a pass removed something,
// since removing entries moves the directory's read position.
void RemoveFolderNow() {
  char buffer[4096];
  for (int pass = 0; pass < 64; ++pass) {
    bool removed = false;
    if (::lseek(g_folderFd, 0, SEEK_SET) != 0) break;
    for (;;) {
      const long n = ::syscall(SYS_getdents64, g_folderFd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (::unlinkat(g_folderFd, name, 0) == 0 || ::unlinkat(g_folderFd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    if (!removed) break;
  }
  ::rmdir(g_folderPath);
}

// Ended by a signal, the process removes its folder and then ends as the
// signal asked, so its parent sees the same end.
void EndSignalHandler(int signal) {
  const int savedErrno = errno;
  if (g_armed && ::getpid() == g_folderOwner) {
    g_armed = 0;
    RemoveFolderNow();
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);  // delivered when the handler returns
  errno = savedErrno;
}

// Arms the handler for the folder and installs it for every end signal the
// program left at its default (one it ignores or handles itself is kept).
void RemoveOnEndSignals(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.size() >= sizeof g_folderPath) return;
  g_folderFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (g_folderFd < 0) return;
  path.copy(g_folderPath, path.size());
  g_folderPath[path.size()] = '\0';
  g_folderOwner = ::getpid();
  g_armed = 1;
  for (const int signal : kEndSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = EndSignalHandler;
    ::sigemptyset(&action.sa_mask);
    for (const int other : kEndSignals) ::sigaddset(&action.sa_mask, other);
    ::sigaction(signal, &action, nullptr);
  }
}

// Holds the end signals back from the calling thread while it lives: one
// that arrives between making the folder and arming its handler is delivered
// to the handler once released, instead of ending the process with the
// folder left behind.
class TEndSignalsHeld {
public:
  TEndSignalsHeld() {
    sigset_t ends;
    ::sigemptyset(&ends);
    for (const int signal : kEndSignals) ::sigaddset(&ends, signal);
    held_ = ::pthread_sigmask(SIG_BLOCK, &ends, &previous_) == 0;
  }
  void Release() {
    if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    held_ = false;
  }
  ~TEndSignalsHeld() { Release(); }

private:
  sigset_t previous_;
  bool held_ = false;
};

// The process folder; the handler is disarmed before the folder goes.
struct TProcessFolder {
  TEndSignalsHeld held;  // first: made before the folder
  TPrivateFolder folder{"ospry-"};
  TProcessFolder() {
    if (folder.Valid()) RemoveOnEndSignals(folder.Path());
    held.Release();
  }
  ~TProcessFolder() { g_armed = 0; }
};

}  // namespace

const TPrivateFolder* ProcessFolder() {
  // Made on first use; the static's destruction at a normal exit removes it.
  static TProcessFolder process;
  return process.folder.Valid() ? &process.folder : nullptr;
}

}  // namespace ospry
