// Calls handed to the main thread: they run there, in the order posted, and
// a call that runs a nested event loop does not let later posts overtake the
// calls queued before them.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <string>
#include <thread>
#include <vector>

#include "UiTestApp.h"
#include "viewer/ui/U_MainThreadCalls.h"

namespace ospry {
namespace {

TEST(MainThreadCalls, RunOnTheMainThreadInPostedOrder) {
  test::UiApp();
  TMainThreadCalls calls;
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<int> ran;
  bool allOnMain = true;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i)
      calls.Post([&, i] {
        ran.push_back(i);
        allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
      });
  });
  worker.join();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return ran.size() == 200; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST(MainThreadCalls, ANestedEventLoopKeepsTheOrder) {
  test::UiApp();
  TMainThreadCalls calls;
  std::string ran;
  calls.Post([&] {
    ran += "A";
    calls.Post([&] { ran += "C"; });
    // A message box would run a loop like this one.
    QEventLoop nested;
    QTimer::singleShot(100, &nested, &QEventLoop::quit);
    nested.exec();
    ran += "a";
  });
  calls.Post([&] { ran += "B"; });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, "AaBC");
}

}  // namespace
}  // namespace ospry
