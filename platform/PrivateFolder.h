#pragma once
// A folder only this user can reach, for every file a program unpacks or
// writes for its own use (payloads, container sections, help documents).
//
// The folder is made with mkdtemp (mode 0700, a fresh random name, created
// exclusively) under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp, and checked
// after creation: a real folder (not a symbolic link), owned by this user,
// mode 0700. Files inside are created with O_EXCL | O_NOFOLLOW, so nothing
// planted under the same name is ever opened or followed. The whole folder is
// removed with its content when its owner ends.
//
// Error policy: failure is a result (an invalid folder, false, -1); nothing
// throws. A TPrivateFolder is not thread-safe; ProcessFolder() is.
#include <cstdint>
#include <string>

namespace ospry {

class TPrivateFolder {
public:
  // Makes a new folder named <prefix>XXXXXX under PrivateFolderBase();
  // Valid() tells whether it was made and passed the checks.
  explicit TPrivateFolder(const std::string& prefix = "ospry-");
  // Removes the folder and everything in it (only in the process that made
  // it: a forked child never removes its parent's folder).
  ~TPrivateFolder();
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;

  bool Valid() const { return !path_.empty(); }
  // The folder with a trailing '/', or "" when not valid.
  const std::string& Path() const { return path_; }
  // Path() + name, or "" when not valid or the name is not a plain file
  // name (empty, ".", "..", or holding '/' or NUL).
  std::string FilePath(const std::string& name) const;

  // Creates a new file for writing (O_EXCL | O_NOFOLLOW | O_CLOEXEC) with the
  // given mode; returns its descriptor (the caller closes it) or -1 when the
  // name is not a plain file name, the name is taken or it cannot be made.
  int CreateFile(const std::string& name, unsigned mode = 0600) const;
  // Writes a new file with all the bytes; false when any step fails, and then
  // nothing of it is left behind.
  bool WriteFile(const std::string& name, const void* data, std::int64_t count, unsigned mode = 0600) const;

  // Removes the folder and its content now; afterwards the folder is not
  // valid. False when something could not be removed.
  bool Remove();

private:
  std::string path_;
  int ownerPid_ = 0;
};

// The process's own private folder, made on first use and removed when the
// process exits normally or is ended by SIGTERM, SIGINT or SIGHUP (a handler
// installed for each of them the program left at its default removes the
// files directly in the folder and the folder, with async-signal-safe calls
// only, then lets the signal end the process as it would have). Null when it
// cannot be made. Thread-safe.
const TPrivateFolder* ProcessFolder();

// Where private folders are made: inside the folder named by
// kStarterFolderVariable when it is set and is a private folder of ours (a
// program started by one that unpacked it, such as the viewer by the
// launcher: the starter's removal of its folder then takes ours along, even
// when it had to kill us), else $XDG_RUNTIME_DIR when it is set and names a
// folder, else $TMPDIR, else /tmp; with a trailing '/'.
std::string PrivateFolderBase();
inline constexpr const char* kStarterFolderVariable = "OSPRY_STARTER_FOLDER";

// True when path is a folder (not a symbolic link) owned by this user with
// mode 0700: a folder no other user can list, plant in or swap.
bool IsPrivateFolder(const std::string& path);

}  // namespace ospry
