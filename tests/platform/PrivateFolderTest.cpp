/*
 * Tests of TPrivateFolder, PrivateFolderBase, IsPrivateFolder and ProcessFolder, which give a
 * process folders of mode 0700 that go away with their contents. The base comes from
 * XDG_RUNTIME_DIR, then TMPDIR, then /tmp. A starter's folder named by kStarterFolderVariable is
 * used instead only when it is itself private. TScopedEnv changes those variables for one case and
 * then restores them. Other tests check that new files never replace or follow an existing name,
 * that file modes hold whatever the umask, and that the process folder goes when its own process
 * exits but not when a forked child exits.
 */
#include "platform/PrivateFolder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "platform/Files.h"

namespace ospry {
namespace {

using testutil::TScratchFolder;

// Sets an environment variable for one scope and puts the old value back.
class TScopedEnv {
public:
  // Remembers the old value before changing it, and a null value unsets the variable.
  TScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // The comma operator stores the old value and marks that there was one, in a single statement.
    if (old != nullptr) old_ = old, hadOld_ = true;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Restores the old value, or unsets the variable when it had been unset, so a variable that held
  // an empty string gets that empty string back.
  ~TScopedEnv() {
    if (hadOld_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateFolder, IsMadeUnderTheRuntimeFolderElseTheTemporaryFolder) {
  TScratchFolder runtime, tmp;
  // A runtime folder that is unset, empty or missing falls back to TMPDIR, and a missing TMPDIR
  // falls back to /tmp/. Each expected base ends with a slash, so the prefix joins to it directly.
  struct TCase {
    const char* runtime;
    const char* tmp;
    std::string expectedBase;
  } cases[] = {
      {runtime.Path().c_str(), tmp.Path().c_str(), runtime.Path()},
      {nullptr, tmp.Path().c_str(), tmp.Path()},
      {"", tmp.Path().c_str(), tmp.Path()},
      {"/no/such/folder", tmp.Path().c_str(), tmp.Path()},
      {nullptr, "/no/such/folder", "/tmp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedBase);
    // Both variables are set for this case alone and restored when the iteration ends.
    TScopedEnv a("XDG_RUNTIME_DIR", c.runtime), b("TMPDIR", c.tmp);
    EXPECT_EQ(PrivateFolderBase(), c.expectedBase);
    TPrivateFolder folder("ospry-test-");
    ASSERT_TRUE(folder.Valid());
    // rfind from position 0 returns 0 only when the path starts with the base followed by the
    // prefix.
    EXPECT_EQ(folder.Path().rfind(c.expectedBase + "ospry-test-", 0), 0u) << folder.Path();
    EXPECT_EQ(folder.Path().back(), '/');
    EXPECT_EQ(ModeOf(folder.Path()), 0700u);
    EXPECT_TRUE(IsPrivateFolder(folder.Path()));
  }
}

// A program started by one that unpacked it makes its folders inside the
// starter's private folder, so they go when the starter removes its own, but
// only when that folder is private: a planted or shared one is passed over.
TEST(PrivateFolder, IsMadeInTheStartersFolderOnlyWhenThatIsPrivate) {
  TScratchFolder runtime;
  TScopedEnv a("XDG_RUNTIME_DIR", runtime.Path().c_str());
  TPrivateFolder starter("ospry-starter-");
  ASSERT_TRUE(starter.Valid());
  // The starter's folder without its trailing slash, to show that both spellings are accepted.
  const std::string own = starter.Path().substr(0, starter.Path().size() - 1);
  const std::string open = starter.Path() + "open", link = starter.Path() + "link";
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  // chmod follows mkdir because the umask may have narrowed the mode mkdir applied, and this
  // folder must really be open to others.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  // A link to the private starter folder is passed over even though its target is private.
  ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
  struct TCase {
    std::string starter;
    std::string expectedBase;
  } cases[] = {
      {own, starter.Path()},
      {starter.Path(), starter.Path()},
      {open, runtime.Path()},
      {link, runtime.Path()},
      {"relative", runtime.Path()},
      {"", runtime.Path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.starter);
    TScopedEnv b(kStarterFolderVariable, c.starter.c_str());
    EXPECT_EQ(PrivateFolderBase(), c.expectedBase);
    TPrivateFolder folder("ospry-test-");
    ASSERT_TRUE(folder.Valid());
    EXPECT_EQ(folder.Path().rfind(c.expectedBase + "ospry-test-", 0), 0u) << folder.Path();
  }
}

TEST(PrivateFolder, TwoFoldersNeverShareAPath) {
  TPrivateFolder a, b;
  ASSERT_TRUE(a.Valid() && b.Valid());
  EXPECT_NE(a.Path(), b.Path());
  EXPECT_TRUE(a.WriteFile("Ospry", "a", 1));
  EXPECT_TRUE(b.WriteFile("Ospry", "b", 1));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(a.FilePath("Ospry"), content));
  EXPECT_EQ(content, "a");
}

TEST(PrivateFolder, RemovalTakesTheContentButNeverFollowsALink) {
  TScratchFolder outside;
  ASSERT_TRUE(WriteWholeFile(outside / "keep", "kept", 4));
  std::string path;
  {
    TPrivateFolder folder;
    ASSERT_TRUE(folder.Valid());
    path = folder.Path();
    ASSERT_TRUE(folder.WriteFile("payload", "x", 1));
    ASSERT_TRUE(CreateDirectories(path + "sub/deeper"));
    ASSERT_TRUE(WriteWholeFile(path + "sub/deeper/f", "y", 1));
    ASSERT_EQ(::symlink(outside.Path().c_str(), (path + "link").c_str()), 0);
  }
  // The folder is gone, while outside/keep remains, so removal deleted the link without descending
  // into its target.
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(FileExists(outside / "keep"));

  TPrivateFolder early;
  ASSERT_TRUE(early.Valid());
  const std::string earlyPath = early.Path();
  // Removing early makes the folder invalid, after which CreateFile reports -1.
  EXPECT_TRUE(early.Remove());
  EXPECT_FALSE(early.Valid());
  EXPECT_FALSE(FileExists(earlyPath));
  EXPECT_EQ(early.CreateFile("x"), -1);
}

TEST(PrivateFolder, NewFilesNeverReplaceOrFollowWhatIsThere) {
  TScratchFolder outside;
  const std::string target = outside / "victim";
  ASSERT_TRUE(WriteWholeFile(target, "victim", 6));
  TPrivateFolder folder;
  ASSERT_TRUE(folder.Valid());
  // A link planted under a name must make creation fail rather than write through to the link's
  // target.
  ASSERT_EQ(::symlink(target.c_str(), folder.FilePath("planted").c_str()), 0);
  ASSERT_TRUE(folder.WriteFile("taken", "old", 3));

  struct TCase {
    const char* name;
  } refused[] = {{"planted"}, {"taken"}, {""}, {"."}, {".."}, {"a/b"}, {"../escape"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder.CreateFile(c.name), -1);
    EXPECT_FALSE(folder.WriteFile(c.name, "new", 3));
  }
  // A name with an embedded nul byte is refused instead of being cut short at the nul.
  EXPECT_FALSE(folder.WriteFile(std::string("nul\0name", 8), "new", 3));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(target, content));
  EXPECT_EQ(content, "victim");
  ASSERT_TRUE(ReadWholeFile(folder.FilePath("taken"), content));
  EXPECT_EQ(content, "old");
  EXPECT_FALSE(FileExists(outside / "escape"));
}

TEST(PrivateFolder, WrittenFilesCarryTheirModeWhateverTheUmask) {
  TPrivateFolder folder;
  ASSERT_TRUE(folder.Valid());
  // With umask 077 in force, the requested 0700 must still appear, and the bits are checked after
  // the old umask is restored.
  const mode_t old = ::umask(077);
  EXPECT_TRUE(folder.WriteFile("program", "#!", 2, 0700));
  EXPECT_TRUE(folder.WriteFile("data", "d", 1));
  EXPECT_TRUE(folder.WriteFile("empty", nullptr, 0));
  ::umask(old);
  EXPECT_EQ(ModeOf(folder.FilePath("program")), 0700u);
  // Without a requested mode a file is written as 0600, readable and writable by its owner only.
  EXPECT_EQ(ModeOf(folder.FilePath("data")), 0600u);
  // A null buffer with size zero still creates an empty file.
  EXPECT_EQ(FileSize(folder.FilePath("empty")), 0);
}

TEST(PrivateFolder, OnlyAnOwnedUnlinkedFolderOfMode0700IsPrivate) {
  TScratchFolder scratch;
  const std::string open = scratch / "open";
  ASSERT_TRUE(CreateDirectories(open));
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  const std::string shut = scratch / "shut";
  ASSERT_TRUE(CreateDirectories(shut));
  ASSERT_EQ(::chmod(shut.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(shut.c_str(), (scratch / "link").c_str()), 0);
  ASSERT_TRUE(WriteWholeFile(scratch / "file", "f", 1));
  ASSERT_EQ(::chmod((scratch / "file").c_str(), 0700), 0);

  EXPECT_TRUE(IsPrivateFolder(shut));
  EXPECT_FALSE(IsPrivateFolder(open));
  EXPECT_FALSE(IsPrivateFolder(scratch / "link"));
  EXPECT_FALSE(IsPrivateFolder(scratch / "file"));
  EXPECT_FALSE(IsPrivateFolder(scratch / "missing"));
  EXPECT_FALSE(IsPrivateFolder(""));
  EXPECT_FALSE(IsPrivateFolder("/"));
}

// Runs body in a forked child that ends with exit(0), so static destructors
// run as at a normal end; returns what the child wrote to the pipe.
template <typename Body>
std::string InChild(Body body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  // In the child: run the body, send its result through the pipe, then exit normally so that
  // static destructors and atexit handlers run.
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string said = body();
    // A failed write ends the child with code 3 without running destructors, and the parent's
    // status check then fails.
    if (::write(pipeFds[1], said.data(), said.size()) < 0) _exit(3);
    ::close(pipeFds[1]);
    std::exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[512];
  // The parent closed its own write end above, so the read loop ends at end of file once the
  // child's copy closes.
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child must have exited by itself with code 0, so a signal or the write failure fails the
  // test.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

// The only test of this program that touches ProcessFolder(): the first child
// makes its own folder before the parent ever has one.
TEST(PrivateFolder, TheProcessFolderGoesAtExitButNotWithAForkedChild) {
  const std::string childFolder = InChild([] {
    const TPrivateFolder* folder = ProcessFolder();
    // An empty result tells the parent that the folder could not be made or written.
    if (folder == nullptr || !folder->WriteFile("section", "s", 1)) return std::string();
    return folder->Path();
  });
  ASSERT_FALSE(childFolder.empty());
  // The child's normal exit removed its process folder, together with the section file in it.
  EXPECT_FALSE(FileExists(childFolder)) << childFolder;

  const TPrivateFolder* mine = ProcessFolder();
  ASSERT_NE(mine, nullptr);
  // ProcessFolder returns the same folder on every call.
  EXPECT_EQ(ProcessFolder(), mine);
  EXPECT_TRUE(IsPrivateFolder(mine->Path()));
  ASSERT_TRUE(mine->WriteFile("mine", "m", 1));
  // This child inherits the parent's folder rather than making its own, and its exit leaves that
  // folder and its file in place.
  const std::string seen = InChild([] { return ProcessFolder()->Path(); });
  EXPECT_EQ(seen, mine->Path());
  EXPECT_TRUE(FileExists(mine->FilePath("mine")));
}

}  // namespace
}  // namespace ospry
