#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/Process.h"
#include "tests/launcher/TestSupport.h"

namespace ospry {
namespace {

using launchertest::TPrivateTempTest;
using launchertest::WaitUntil;

class ProcessTest : public TPrivateTempTest {};

// Each argument arrives as it stands: blanks, quotes and leading dashes are
// never split or re-read.
TEST_F(ProcessTest, ArgumentsArriveAsGivenInTheWorkingFolder) {
  // The path holds a blank, quotes and a part with leading dashes, so any shell-like splitting or
  // quoting would change what the viewer records.
  const std::string package = (work_ / "my clips" / "q\" \"--evil.pkg").string();
  TProcess process;
  // The empty argument must arrive as an argument of its own rather than vanish.
  ASSERT_TRUE(process.Start(OSPRY_STANDIN_VIEWER, {package, "sec ond", "", "\"x\""}, temp_.string()));
  EXPECT_TRUE(process.Started());
  EXPECT_GT(process.Pid(), 0);
  EXPECT_EQ(process.WaitForExit(), 0);
  EXPECT_FALSE(process.IsRunning());

  auto record = Record();
  ASSERT_TRUE(record.isPresent);
  EXPECT_EQ(record.args, (std::vector<std::string>{package, "sec ond", "", "\"x\""}));
  EXPECT_EQ(record.cwd, temp_.string());
  EXPECT_EQ(record.pid, process.Pid());
}

TEST_F(ProcessTest, ProgramThatCannotStartIsReportedAndLeavesNoProcess) {
  const auto notExecutable = work_ / "data.txt";
  std::ofstream(notExecutable) << "not a program\n";
  struct TCase {
    const char* what;
    std::string program;
    std::string folder;
  };
  const TCase cases[] = {
      {"missing program", (work_ / "no-such-program").string(), ""},
      {"not executable", notExecutable.string(), ""},
      {"missing working folder", OSPRY_STANDIN_VIEWER, (work_ / "no-such-folder").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TProcess process;
    // A failed start leaves the object not started: there is nothing to end, and WaitForExit
    // reports -1 because there is no pid to wait on.
    EXPECT_FALSE(process.Start(c.program, {}, c.folder));
    EXPECT_FALSE(process.Started());
    EXPECT_FALSE(process.IsRunning());
    EXPECT_FALSE(process.Terminate());
    EXPECT_EQ(process.WaitForExit(), -1);
  }
  EXPECT_FALSE(Record().isPresent);
}

TEST_F(ProcessTest, TerminateEndsTheProcessAndAWaitingThreadSeesTheEnd) {
  SetViewerMode("wait");
  TProcess process;
  ASSERT_TRUE(process.Start(OSPRY_STANDIN_VIEWER, {}, ""));
  int waitedCode = -2;
  // This thread blocks in WaitForExit, and the test expects it to return once Terminate ends the
  // child.
  std::thread waiter([&] { waitedCode = process.WaitForExit(); });
  ASSERT_TRUE(WaitForRecord());
  EXPECT_TRUE(process.IsRunning());

  EXPECT_TRUE(process.Terminate());
  waiter.join();
  // A killed child reports 128 plus the signal number, the shell convention, so 137 where SIGKILL
  // is 9.
  EXPECT_EQ(waitedCode, 128 + SIGKILL);
  EXPECT_FALSE(process.IsRunning());
  // The second Terminate is refused because the child has already ended.
  EXPECT_FALSE(process.Terminate()) << "an ended process is not ended again";
  EXPECT_EQ(process.WaitForExit(), 128 + SIGKILL);
}

TEST_F(ProcessTest, StatusPollingWhileAnotherThreadWaitsLosesNoExitCode) {
  // Both paths collect the child's status; whichever comes first, the exit
  // code must survive for the other.
  for (int round = 0; round < 5; ++round) {
    TProcess process;
    ASSERT_TRUE(process.Start(OSPRY_STANDIN_VIEWER, {}, ""));
    int waitedCode = -2;
    std::thread waiter([&] { waitedCode = process.WaitForExit(); });
    // IsRunning may collect the child's status before the waiting thread does, and the code must
    // still reach WaitForExit.
    ASSERT_TRUE(WaitUntil([&] { return !process.IsRunning(); }));
    waiter.join();
    EXPECT_EQ(waitedCode, 0);
    EXPECT_EQ(process.WaitForExit(), 0);
  }
}

}  // namespace
}  // namespace ospry
