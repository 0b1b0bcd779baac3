// The tools and the viewer only read the evidence they are given: every
// command and the viewer's playback session leave the bytes and the
// modification time of the files they read as they were, and the commands
// leave nothing of their own behind (the sections they unpacked included).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ClipRun.h"
#include "ToolFixtures.h"
#include "platform/Files.h"
#include "viewer/session/U_PlaySession.h"

namespace ospry {
namespace {

struct TFileState {
  std::string bytes;
  std::int64_t mtimeNs = -1;
  bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const std::string& path) {
  TFileState state;
  EXPECT_TRUE(ReadWholeFile(path, state.bytes)) << path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0)
    state.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return state;
}

class ReadOnly : public ::testing::Test {
protected:
  std::vector<std::string> WriteEvidence() {
    return {test::WriteTestPackage(dir_), test::WriteTestMultiClip(dir_), test::WriteTestVendorClip(dir_),
            test::WriteTestRawVendor(dir_, 20), test::WriteTestRawH264(dir_, 64, 48, 20)};
  }
  // Entries of the test folder other than the evidence and the tool's output
  // capture: a private folder or an unpacked section left behind.
  std::vector<std::string> Leftovers(const std::vector<std::string>& evidence) const {
    std::vector<std::string> names, left;
    ListFolder(dir_.Path(), names);
    for (const std::string& name : names) {
      // The named mutexes' lock folder stays on purpose (shared by every
      // process of the user).
      bool known = name == "out.txt" || name == "err.txt" || name == "ospry-mutex";
      for (const std::string& path : evidence) known = known || dir_.File(name) == path;
      if (!known) left.push_back(name);
    }
    return left;
  }

  test::TTempDir dir_;
};

TEST_F(ReadOnly, EveryCommandLeavesTheFilesItReadsAsTheyWere) {
  const std::vector<std::string> evidence = WriteEvidence();
  const std::string bitmap = dir_.Path() + "snapshot.bmp";
  const std::vector<std::string> commands = {"info", "verify", "snapshot -o " + bitmap, "play --seconds 1"};
  for (const std::string& path : evidence) {
    for (const std::string& command : commands) {
      SCOPED_TRACE(command + " " + path);
      const TFileState before = StateOf(path);
      const test::TRun run = test::RunClip(dir_, command + " " + path);
      EXPECT_NE(run.status, -1) << run.err;  // it ended by itself, whatever it answered
      EXPECT_TRUE(StateOf(path) == before) << "the file read was changed";
      DeleteFilePath(bitmap);
      EXPECT_EQ(Leftovers(evidence), std::vector<std::string>{});
    }
  }
}

// A command ended by SIGTERM, SIGINT or SIGHUP while it plays still removes
// the private folder it unpacked the package's section into, and ends as the
// signal asked.
TEST_F(ReadOnly, ACommandEndedBySignalLeavesNothingBehind) {
  using namespace std::chrono_literals;
  const std::string package = test::WriteTestPackage(dir_);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("TMPDIR", dir_.Path().c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execl(OSPRY_CLIP_EXE, OSPRY_CLIP_EXE, "play", "--speed", "0", "--seconds", "60", package.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The section is unpacked into the private folder while the file opens;
    // once it is there, the folder's end-signal handler is armed.
    const auto unpacked = [&] {
      const std::vector<std::string> left = Leftovers({package});
      std::vector<std::string> inside;
      return left.size() == 1 && ListFolder(dir_.File(left.front()), inside) && !inside.empty();
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!unpacked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(unpacked()) << "the command unpacked nothing into a private folder";
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(Leftovers({package}), std::vector<std::string>{});
  }
}

// The viewer's own road: the playback session opens each file, plays it on
// its threads with the real decoders, seeks, plays backward and closes it.
TEST_F(ReadOnly, TheViewersSessionLeavesTheFilesItReadsAsTheyWere) {
  using namespace std::chrono_literals;
  for (const std::string& path : WriteEvidence()) {
    SCOPED_TRACE(path);
    const TFileState before = StateOf(path);
    {
      TPlaySession session;
      ASSERT_TRUE(session.OpenFile(path, false)) << session.OpenError();
      session.StartPlayback();
      std::this_thread::sleep_for(300ms);
      const TChannelView view = session.ChannelView(0);
      if (!view.Segments.empty()) session.Seek(view.Segments.front().Start);
      session.SetChannelSpeed(0, -1);
      std::this_thread::sleep_for(100ms);
      session.CloseFile();
    }
    EXPECT_TRUE(StateOf(path) == before) << "the file read was changed";
  }
}

}  // namespace
}  // namespace ospry
