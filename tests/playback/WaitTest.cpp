// The engine's threads wait for work instead of polling: a paused player and
// an idle render thread make no rounds until a command or a push, and a
// command ends the wait at once. A clock that counts the waits (and passes
// them to the system clock) shows the rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/playback/FakeVideoSource.h"
#include "tests/playback/RecordingOutputs.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/playback/U_RenderThrottle.h"

namespace ospry {
namespace {

using namespace std::chrono_literals;
using testing::MakeFakeClip;
using testing::TFakeVideoSource;

class TCountingClock final : public IClock {
public:
  TDateTime Now() override { return system_.Now(); }
  void SleepMs(std::int64_t ms) override {
    ++waits_;
    system_.SleepMs(ms);
  }
  void WaitMs(std::int64_t ms, TWakeSignal& signal) override {
    ++waits_;
    system_.WaitMs(ms, signal);
  }
  void WaitForSignal(TWakeSignal& signal, std::int64_t idleMs) override {
    ++waits_;
    system_.WaitForSignal(signal, idleMs);
  }
  int Waits() const { return waits_; }

private:
  TSystemClock system_;
  std::atomic<int> waits_{0};
};

TEST(NoPolling, APausedPlayerWaitsForTheCommandThatStartsIt) {
  TCountingClock clock;
  TFakeVideoSource source(0, {MakeFakeClip(46000.5, 50, 40, 5)});
  std::mutex lock;
  std::condition_variable delivered;
  int waitsAtFirstFrame = -1;
  TFilePlayer player(clock);
  player.SetOnFrame([&](std::int32_t, const TFrameHeader& header, const std::uint8_t*) {
    if (header.FrameType == kFrameStreamHeader) return;
    std::lock_guard<std::mutex> guard(lock);
    if (waitsAtFirstFrame < 0) waitsAtFirstFrame = clock.Waits();
    delivered.notify_all();
  });
  ASSERT_TRUE(player.AddSource(&source));
  std::this_thread::sleep_for(300ms);
  // Paused from the start: one wait, however long the pause.
  const int waitsBeforePlay = clock.Waits();
  EXPECT_LE(waitsBeforePlay, 2);
  player.Play();
  std::unique_lock<std::mutex> guard(lock);
  ASSERT_TRUE(delivered.wait_for(guard, 5s, [&] { return waitsAtFirstFrame >= 0; }));
  // The command ended the wait: no further round came before the picture
  // (a paused tick would have slept once more).
  EXPECT_LE(waitsAtFirstFrame, waitsBeforePlay + 1);
  guard.unlock();
  player.Pause();
}

TEST(NoPolling, AnIdleRenderThreadWaitsForThePush) {
  TCountingClock clock;
  auto draws = std::make_shared<testing::TDrawLog>();
  TRenderThrottle throttle(testing::RecordingRendererFactory(draws), {}, clock);
  throttle.SetSpeed(1.0);
  auto push = [&](int ms) {
    const TDateTime stamp = 46000.5 + ms / kMsPerDay;
    auto picture = testing::TestPicture(stamp);
    throttle.Push(testing::TestPictureInfo(stamp, 4, 4, 1), picture.data());
  };
  for (int i = 0; i < 4; ++i) push(40 * i);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (draws->Count() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(draws->Count(), 4u);
  std::this_thread::sleep_for(50ms);  // the last picture's interval
  const int waitsIdle = clock.Waits();
  std::this_thread::sleep_for(300ms);
  // Nothing queued: one wait, not a poll every few milliseconds.
  EXPECT_LE(clock.Waits() - waitsIdle, 2);
  push(160);
  while (draws->Count() < 5 && std::chrono::steady_clock::now() < deadline + 5s)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(draws->Count(), 5u);
}

}  // namespace
}  // namespace ospry
