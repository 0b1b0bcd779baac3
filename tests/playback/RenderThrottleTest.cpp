#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include "tests/playback/RecordingOutputs.h"
#include "viewer/playback/U_RenderThrottle.h"

namespace ospry {
namespace {

using testing::RecordingRendererFactory;
using testing::RecordingWaveFactory;
using testing::TDrawLog;
using testing::TestPicture;
using testing::TestPictureInfo;
using testing::TWaveLog;
using testing::TWaveRecord;

constexpr TDateTime kBase = 46000.5;
TDateTime At(int ms) { return kBase + ms / kMsPerDay; }

// Whole milliseconds between two clock readings.
std::int64_t MsBetween(TDateTime later, TDateTime earlier) {
  return std::llround((later - earlier) * kMsPerDay);
}

std::int64_t Sum(const std::vector<std::int64_t>& values) {
  return std::accumulate(values.begin(), values.end(), std::int64_t{0});
}

// A throttle on a manual clock; the test runs the render thread's ticks.
class RenderThrottleTest : public ::testing::Test {
protected:
  RenderThrottleTest()
      : clock_(kBase),
        draws_(std::make_shared<TDrawLog>()),
        wave_(std::make_shared<TWaveLog>()),
        throttle_(RecordingRendererFactory(draws_, clock_), RecordingWaveFactory(wave_, clock_),
                  clock_, TRenderThrottle::TThreadMode::kManualTicks) {}

  void Push(int ms, TWindowHandle window = 1) {
    auto picture = TestPicture(At(ms));
    throttle_.Push(TestPictureInfo(At(ms), 4, 4, window), picture.data());
  }
  // The sleeps of one tick, and whether it drew.
  std::int64_t TickSleepMs() {
    clock_.TakeSleeps();
    throttle_.RenderTick();
    return Sum(clock_.TakeSleeps());
  }
  std::vector<TDateTime> Drawn() { return draws_->Stamps(); }

  TManualClock clock_;
  std::shared_ptr<TDrawLog> draws_;
  std::shared_ptr<TWaveLog> wave_;
  TRenderThrottle throttle_;
};

struct TPacingCase {
  double speed;
  int gapMs;
  int queued;  // pictures pending when the measured tick starts
  std::int64_t sleepMs;
};

class ForwardPacingTest : public RenderThrottleTest,
                          public ::testing::WithParamInterface<TPacingCase> {};

TEST_P(ForwardPacingTest, SleepFollowsStampGapSpeedAndQueueLevel) {
  const TPacingCase c = GetParam();
  throttle_.SetSpeed(c.speed);
  // Two pictures to settle the pacing (resynchronisation, first gap), then
  // the measured queue.
  for (int i = 0; i < 2 + c.queued; ++i) Push(i * c.gapMs);
  clock_.AdvanceMs(1000);  // past the prebuffer second
  TickSleepMs();
  TickSleepMs();
  ASSERT_EQ(throttle_.PendingCount(), c.queued);
  EXPECT_EQ(TickSleepMs(), c.sleepMs);
  EXPECT_EQ(Drawn().back(), At(2 * c.gapMs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardPacingTest,
    ::testing::Values(TPacingCase{1.0, 40, 4, 40}, TPacingCase{1.0, 40, 6, 30},
                      TPacingCase{1.0, 40, 2, 50}, TPacingCase{2.0, 40, 4, 20},
                      TPacingCase{0.5, 40, 4, 80},
                      TPacingCase{0.25, 4000, 4, 10000}));  // capped

// A draw that takes time, or a thread that wakes late, does not push every
// later picture back by as much: each wait runs from when the picture
// before was meant to be drawn. A stall of more than 100 ms is not made up
// for with a burst of pictures.
TEST_F(RenderThrottleTest, LateDrawsDoNotAddUp) {
  throttle_.SetSpeed(1.0);
  int next = 0;
  const auto push = [&] { Push(40 * next++); };
  for (int i = 0; i < 5; ++i) push();
  clock_.AdvanceMs(1000);
  TickSleepMs();  // the first two pictures start the pacing
  TickSleepMs();
  // Four queued from here on (no queue correction), each draw 7 ms late.
  for (int picture = 1; picture <= 20; ++picture) {
    push();
    clock_.AdvanceMs(7);
    TickSleepMs();
  }
  const auto draws = draws_->Draws();
  ASSERT_EQ(draws.size(), 22u);
  EXPECT_EQ(MsBetween(draws.back().DrawnAt, draws[2].DrawnAt), 19 * 40);

  push();
  clock_.AdvanceMs(500);
  EXPECT_EQ(TickSleepMs(), 40);
}

TEST_F(RenderThrottleTest, AJumpInTheStampsIsNotWaitedOut) {
  throttle_.SetSpeed(1.0);
  for (int ms : {0, 40, 80, 5080, 5120, 5160, 5200}) Push(ms);
  clock_.AdvanceMs(1000);
  TickSleepMs();
  TickSleepMs();
  TickSleepMs();
  EXPECT_EQ(TickSleepMs(), 10);  // the picture 5 s later
  EXPECT_EQ(Drawn().back(), At(5080));
}

// A damaged clip's stamp that is no time at all is shown without a wait and
// throws the pacing off for no more than that picture.
TEST_F(RenderThrottleTest, AStampThatIsNoTimeIsNotWaitedFor) {
  throttle_.SetSpeed(1.0);
  Push(0);
  Push(40);
  const TDateTime noTime = std::numeric_limits<double>::quiet_NaN();
  auto picture = TestPicture(At(80));
  throttle_.Push(TestPictureInfo(noTime, 4, 4, 1), picture.data());
  for (int ms : {120, 160, 200}) Push(ms);
  clock_.AdvanceMs(1000);
  for (int i = 0; i < 6; ++i) EXPECT_LE(TickSleepMs(), 100) << i;
  EXPECT_EQ(Drawn().back(), At(200));
}

TEST_F(RenderThrottleTest, PrebufferWaitsUpToOneSecondForFourPictures) {
  throttle_.SetSpeed(1.0);
  Push(0);
  const TDateTime pushedAt = clock_.Now();
  throttle_.RenderTick();
  ASSERT_EQ(draws_->Count(), 1u);
  EXPECT_GE(MillisecondsBetween(draws_->Draws()[0].DrawnAt, pushedAt), 999);
  EXPECT_LE(MillisecondsBetween(draws_->Draws()[0].DrawnAt, pushedAt), 1010);
}

TEST_F(RenderThrottleTest, FourQueuedPicturesAreDrawnWithoutPrebufferWait) {
  throttle_.SetSpeed(1.0);
  for (int ms : {0, 40, 80, 120}) Push(ms);
  const TDateTime pushedAt = clock_.Now();
  throttle_.RenderTick();
  ASSERT_EQ(draws_->Count(), 1u);
  EXPECT_EQ(draws_->Draws()[0].DrawnAt, pushedAt);
}

// Key-frame play brings one picture per group, and after a seek's run-up the
// target is on screen already: waiting for four pictures would hold the
// first back for up to a second.
TEST_F(RenderThrottleTest, KeyFramePlayAndPlayAfterASeekDoNotPrebuffer) {
  struct TCase {
    double speed;
    bool afterSeek;
  };
  for (const TCase c : {TCase{-4.0, false}, TCase{-16.0, false}, TCase{1.0, true}, TCase{2.0, true}}) {
    SCOPED_TRACE("speed " + std::to_string(c.speed) + (c.afterSeek ? " after a seek" : ""));
    throttle_.Flush();
    throttle_.SetSpeed(c.speed);
    draws_->Clear();
    if (c.afterSeek) {
      throttle_.BeginRunUp();
      Push(0);
      throttle_.RenderAllPending();
    }
    Push(4000);
    const TDateTime pushedAt = clock_.Now();
    throttle_.RenderTick();
    ASSERT_EQ(draws_->Count(), c.afterSeek ? 2u : 1u);
    EXPECT_EQ(draws_->Draws().back().DrawnAt, pushedAt);
  }
}

// A seek's run-up, paused or playing: only the target is drawn; the pictures
// before it are kept for stepping back.
TEST_F(RenderThrottleTest, SeekRunUpDrawsOnlyTheTargetAndKeepsTheRestForStepBack) {
  for (const double speed : {0.0, 1.0}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    throttle_.Flush();
    throttle_.SetSpeed(speed);
    draws_->Clear();
    EXPECT_TRUE(throttle_.BeginRunUp());
    for (int ms : {0, 40, 80, 120, 160}) Push(ms);
    throttle_.RenderTick();
    EXPECT_EQ(draws_->Count(), 0u);
    throttle_.RenderAllPending();
    EXPECT_EQ(Drawn(), std::vector<TDateTime>{At(160)});
    throttle_.StepBack();
    throttle_.StepBack();
    EXPECT_EQ(Drawn(), (std::vector<TDateTime>{At(160), At(120), At(80)}));
  }
}

TEST_F(RenderThrottleTest, WhilePausedPushDrawsAtOnceAndTicksDrawNothing) {
  Push(0);
  Push(40);
  EXPECT_EQ(Drawn(), (std::vector<TDateTime>{At(0), At(40)}));
  clock_.AdvanceMs(2000);
  EXPECT_EQ(TickSleepMs(), 10);
  EXPECT_EQ(draws_->Count(), 2u);
}

TEST_F(RenderThrottleTest, SlowBackwardPlayReversesEachRunAndPacesByTheClock) {
  // Paused on 03.0, then slow backward: the player re-reads that frame as a
  // run of its own, which the first backward jump discards.
  throttle_.SetSpeed(0.0);
  Push(3000);
  throttle_.SetSpeed(-0.5);
  Push(3000);
  Push(1000);
  for (int ms : {1200, 1400, 1600, 1800}) Push(ms);
  Push(0);  // starts the next run
  EXPECT_EQ(throttle_.PendingCount(), 5);
  clock_.AdvanceMs(2000);

  throttle_.RenderTick();  // resynchronises at 01.8 and draws it
  const TDateTime resyncAt = draws_->Draws().back().DrawnAt;
  // 01.6 lies 0.2 s before the resynchronisation stamp: due 0.4 s later.
  while (draws_->Count() < 3) throttle_.RenderTick();
  EXPECT_EQ(MsBetween(draws_->Draws()[2].DrawnAt, resyncAt), 400);
  while (draws_->Count() < 6) throttle_.RenderTick();
  EXPECT_EQ(Drawn(),
            (std::vector<TDateTime>{At(3000), At(1800), At(1600), At(1400), At(1200), At(1000)}));
  // The backward clock never sleeps more than 10 ms.
  clock_.TakeSleeps();
  Push(-200);  // moves the run starting at 00.0 into the display buffer
  for (int i = 0; i < 50; ++i) throttle_.RenderTick();
  for (auto ms : clock_.TakeSleeps()) EXPECT_LE(ms, 10);
}

TEST_F(RenderThrottleTest, FinishRunQueuesTheLastBackwardRun) {
  throttle_.SetSpeed(-1.0);
  Push(1000);
  Push(1040);
  Push(1080);
  EXPECT_EQ(throttle_.PendingCount(), 0);
  throttle_.FinishRun();
  EXPECT_EQ(throttle_.PendingCount(), 3);
  throttle_.RenderAllPending();
  EXPECT_EQ(Drawn(), (std::vector<TDateTime>{At(1080), At(1040), At(1000)}));
}

// Slow backward play paused while a group is being delivered: the rest of
// the run is collected as before, nothing is drawn while paused, and playing
// on shows what was left of the run before, then the whole run, newest
// first. Also when the player had ended the group before the pause and a
// decoder on threads of its own still delivers its newest picture.
TEST_F(RenderThrottleTest, APauseWhileARunComesKeepsCollectingIt) {
  for (const bool endedBeforePause : {false, true}) {
    SCOPED_TRACE(endedBeforePause ? "group ended before the pause" : "group ended while paused");
    TRenderThrottle throttle(RecordingRendererFactory(draws_, clock_), nullptr, clock_,
                             TRenderThrottle::TThreadMode::kManualTicks);
    draws_->Clear();
    const auto push = [&](int ms) {
      auto picture = TestPicture(At(ms));
      throttle.Push(TestPictureInfo(At(ms), 4, 4, 1), picture.data());
    };
    throttle.SetSpeed(-1.0);
    for (int ms = 1000; ms <= 1360; ms += 40) push(ms);
    throttle.FinishRun(At(1360));
    while (draws_->Count() < 3) throttle.RenderTick();
    for (int ms = 600; ms <= 680; ms += 40) push(ms);
    if (endedBeforePause) throttle.FinishRun(At(960));
    throttle.SetSpeed(0.0);
    for (int ms = 720; ms <= 960; ms += 40) push(ms);
    if (!endedBeforePause) throttle.FinishRun(At(960));
    EXPECT_EQ(draws_->Count(), 3u);
    throttle.SetSpeed(-1.0);
    for (int i = 0; i < 200; ++i) throttle.RenderTick();
    std::vector<std::int64_t> drawnMs, expected;
    for (const TDateTime stamp : Drawn()) drawnMs.push_back(MsBetween(stamp, kBase));
    for (int ms = 1360; ms >= 600; ms -= 40) expected.push_back(ms);
    EXPECT_EQ(drawnMs, expected);
    EXPECT_EQ(throttle.HeldPictures(), 1);
  }
}

// A seek while paused lets go a slow backward run still being collected (its
// newest picture had not come): the seek's target is drawn, and so is the
// next picture pushed while paused (a frame step), which the old run would
// otherwise take in.
TEST_F(RenderThrottleTest, ASeekWhilePausedLetsAnUnfinishedRunGo) {
  throttle_.SetSpeed(-1.0);
  for (int ms : {600, 640}) Push(ms);
  throttle_.FinishRun(At(680));
  throttle_.SetSpeed(0.0);
  ASSERT_TRUE(throttle_.BeginRunUp());
  for (int ms : {2000, 2040}) Push(ms);
  throttle_.RenderAllPending();
  Push(2080);
  std::vector<std::int64_t> drawnMs;
  for (const TDateTime stamp : Drawn()) drawnMs.push_back(MsBetween(stamp, kBase));
  EXPECT_EQ(drawnMs, (std::vector<std::int64_t>{2040, 2080}));
  EXPECT_EQ(throttle_.NextToShow(), kNoTime);
}

TEST_F(RenderThrottleTest, FastBackwardPlayDrawsInPushOrderWithoutWaiting) {
  throttle_.SetSpeed(-4.0);
  for (int ms : {4000, 3000, 2000, 1000}) Push(ms);
  clock_.AdvanceMs(1000);  // past the prebuffer second
  for (int i = 0; i < 4; ++i) EXPECT_LE(TickSleepMs(), 15);
  EXPECT_EQ(Drawn(), (std::vector<TDateTime>{At(4000), At(3000), At(2000), At(1000)}));
}

TEST_F(RenderThrottleTest, ReversingTheDirectionFlushesButPausingDoesNot) {
  throttle_.SetSpeed(1.0);
  Push(0);
  Push(40);
  throttle_.SetSpeed(-1.0);
  EXPECT_EQ(throttle_.PendingCount(), 0);
  EXPECT_FALSE(throttle_.IsRenderThreadRunning());

  throttle_.SetSpeed(1.0);
  Push(1000);
  Push(1040);
  throttle_.SetSpeed(0.0);
  EXPECT_EQ(throttle_.PendingCount(), 2);
  EXPECT_TRUE(throttle_.RenderNext());  // 01.0 on screen
  throttle_.SetSpeed(-1.0);  // reversing after the pause: 01.04 would go forward first
  EXPECT_EQ(throttle_.PendingCount(), 0);
  EXPECT_EQ(throttle_.ShownStamp(), At(1000));
  Push(1000);
  Push(1040);
  Push(0);  // first backward jump after a run around 01.0: flush
  EXPECT_EQ(throttle_.PendingCount(), 0);

  // Backward, paused, then forward: the rest of the backward queue is not
  // shown first.
  Push(40);
  throttle_.FinishRun();
  ASSERT_EQ(throttle_.PendingCount(), 2);  // 00.04, 00.00
  EXPECT_TRUE(throttle_.RenderNext());
  throttle_.SetSpeed(0.0);
  EXPECT_EQ(throttle_.PendingCount(), 1);
  throttle_.SetSpeed(1.0);
  EXPECT_EQ(throttle_.PendingCount(), 0);
  EXPECT_EQ(throttle_.ShownStamp(), At(40));
}

// Right after a change of direction the picture on screen is still reported
// and can be snapshotted ("Snapshot failed" before), until the first picture
// of the new direction replaces it.
TEST_F(RenderThrottleTest, ReversingKeepsThePictureOnScreenUntilReplaced) {
  struct TCase {
    double from, to;
  };
  for (const TCase c : {TCase{1.0, -1.0}, TCase{1.0, -4.0}, TCase{-1.0, 1.0}, TCase{-4.0, 2.0}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    throttle_.Flush();
    throttle_.SetSpeed(c.from);
    Push(1000);
    Push(1040);
    throttle_.FinishRun();  // a backward run is complete
    clock_.AdvanceMs(1000);
    throttle_.RenderTick();
    const TDateTime shown = throttle_.ShownStamp();
    ASSERT_NE(shown, kNoTime);
    throttle_.SetSpeed(c.to);
    EXPECT_EQ(throttle_.PendingCount(), 0);
    EXPECT_EQ(throttle_.ShownStamp(), shown);
    TFrameInfo info;
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(throttle_.SnapshotPicture(info, picture));
    EXPECT_EQ(info.Stamp, shown);
    Push(5000);
    throttle_.FinishRun();
    clock_.AdvanceMs(1000);
    throttle_.RenderTick();
    EXPECT_EQ(throttle_.ShownStamp(), At(5000));
  }
}

// Switching to slow backward play drops the first run only when it holds the
// picture on screen; a first run elsewhere (a clip's last group after a jump
// to its end) is shown.
TEST_F(RenderThrottleTest, FirstBackwardRunIsDroppedOnlyAroundThePictureOnScreen) {
  struct TCase {
    const char* name;
    int onScreenMs;  // -1: nothing on screen
    int pendingAfterRun;
  };
  for (const TCase& c : {TCase{"nothing on screen", -1, 3}, TCase{"inside the run", 1040, 0},
                         TCase{"the run's last picture", 1080, 0}, TCase{"elsewhere", 5000, 3}}) {
    SCOPED_TRACE(c.name);
    TRenderThrottle throttle(RecordingRendererFactory(draws_, clock_),
                             RecordingWaveFactory(wave_, clock_), clock_,
                             TRenderThrottle::TThreadMode::kManualTicks);
    auto push = [&](int ms) {
      auto picture = TestPicture(At(ms));
      throttle.Push(TestPictureInfo(At(ms), 4, 4, 1), picture.data());
    };
    throttle.SetSpeed(0.0);
    if (c.onScreenMs >= 0) push(c.onScreenMs);  // drawn at once while paused
    throttle.SetSpeed(-1.0);
    for (int ms : {1000, 1040, 1080}) push(ms);
    push(0);  // the next run starts
    EXPECT_EQ(throttle.PendingCount(), c.pendingAfterRun);
  }
}

TEST_F(RenderThrottleTest, RenderAllPendingDrawsEverythingAndStopsTheThread) {
  throttle_.SetSpeed(1.0);
  for (int ms : {0, 40, 80}) Push(ms);
  EXPECT_TRUE(throttle_.IsRenderThreadRunning());
  throttle_.RenderAllPending();
  EXPECT_EQ(Drawn(), (std::vector<TDateTime>{At(0), At(40), At(80)}));
  EXPECT_FALSE(throttle_.IsRenderThreadRunning());
  Push(120);
  EXPECT_TRUE(throttle_.IsRenderThreadRunning());
}

TEST_F(RenderThrottleTest, AudioReopensTheOutputOnlyWhenTheFormatChanges) {
  std::vector<std::uint8_t> samples(320, 0);
  auto block = [&](int rate, bool valid) {
    TFrameInfo info{};
    info.IsAudio = true;
    info.DataSize = 320;
    info.AudioFormat = {valid, rate, 1, rate * 16};
    throttle_.Push(info, samples.data());
  };
  block(8000, true);
  block(8000, true);
  block(16000, true);
  block(16000, false);
  auto records = wave_->Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].Kind, TWaveRecord::kOpen);
  EXPECT_EQ(records[0].Format, (TWaveFormat{1, 8000, 16}));
  EXPECT_EQ(records[1].Kind, TWaveRecord::kWrite);
  EXPECT_EQ(records[2].Kind, TWaveRecord::kWrite);
  EXPECT_EQ(records[3].Kind, TWaveRecord::kOpen);
  EXPECT_EQ(records[3].Format.sampleRate, 16000);
  EXPECT_EQ(records[4].Size, 320);
  EXPECT_EQ(throttle_.PendingCount(), 0);  // audio never queues
}

// A pause silences the sound at once instead of letting what was queued
// play on; playing on opens the output again. Also with sound alone, where
// no picture has started the render thread.
TEST_F(RenderThrottleTest, PauseDropsTheQueuedSoundAtOnce) {
  std::vector<std::uint8_t> samples(320, 0);
  const auto block = [&] {
    TFrameInfo info{};
    info.IsAudio = true;
    info.DataSize = 320;
    info.AudioFormat = {true, 8000, 1, 8000 * 16};
    throttle_.Push(info, samples.data());
  };
  const auto kinds = [&] {
    std::vector<TWaveRecord::TKind> out;
    for (const auto& record : wave_->Records()) out.push_back(record.Kind);
    return out;
  };
  using K = TWaveRecord::TKind;
  throttle_.SetSpeed(1.0);
  block();
  block();
  throttle_.SetSpeed(0);
  EXPECT_TRUE(throttle_.IsRenderThreadRunning());
  throttle_.RenderTick();
  EXPECT_EQ(kinds(), (std::vector<K>{K::kOpen, K::kWrite, K::kWrite, K::kClose}));
  throttle_.RenderTick();
  EXPECT_EQ(kinds().size(), 4u) << "closed once";

  throttle_.SetSpeed(1.0);
  block();
  const auto after = kinds();
  ASSERT_GE(after.size(), 6u);
  EXPECT_EQ(std::vector<K>(after.end() - 2, after.end()), (std::vector<K>{K::kOpen, K::kWrite}));
}

// A seek's run-up is not heard: only its newest block (the sound at the
// target) is played, after the target is shown, before what follows; a
// flush during the run-up drops that block too.
TEST_F(RenderThrottleTest, SeekRunUpSoundIsHeardOnlyFromTheTarget) {
  std::vector<std::uint8_t> samples(1000, 0);
  auto block = [&](int size) {
    TFrameInfo info{};
    info.IsAudio = true;
    info.DataSize = size;
    info.AudioFormat = {true, 8000, 1, 8000 * 16};
    throttle_.Push(info, samples.data());
  };
  auto writes = [&] {
    std::vector<std::int32_t> sizes;
    for (const auto& record : wave_->Records())
      if (record.Kind == TWaveRecord::kWrite) sizes.push_back(record.Size);
    return sizes;
  };
  throttle_.SetSpeed(1.0);
  block(100);
  ASSERT_TRUE(throttle_.BeginRunUp());
  block(200);
  Push(0);
  block(300);
  Push(40);
  EXPECT_EQ(writes(), (std::vector<std::int32_t>{100}));
  throttle_.RenderAllPending();
  block(400);
  EXPECT_EQ(writes(), (std::vector<std::int32_t>{100, 300, 400}));

  ASSERT_TRUE(throttle_.BeginRunUp());
  block(500);
  throttle_.Flush();
  block(600);
  EXPECT_EQ(writes(), (std::vector<std::int32_t>{100, 300, 400, 600}));
}

TEST_F(RenderThrottleTest, WindowOverrideAppliesToLaterPushesOnly) {
  throttle_.SetSpeed(1.0);
  Push(0, 7);
  throttle_.SetWindowOverride(99, true);
  Push(40, 7);
  throttle_.SetWindowOverride(99, false);
  Push(80, 7);
  throttle_.RenderAllPending();
  auto draws = draws_->Draws();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].Window, 7u);
  EXPECT_EQ(draws[1].Window, 99u);
  EXPECT_EQ(draws[2].Window, 7u);
}

TEST_F(RenderThrottleTest, SnapshotConvertsACopyOfThePictureOnScreen) {
  std::vector<std::uint8_t> bitmap;
  int width = -1;
  int height = -1;
  auto maker = [](const std::uint8_t* picture, int w, int h, std::vector<std::uint8_t>& out,
                  int& bw, int& bh) {
    out.assign(picture, picture + 8);
    bw = w;
    bh = h;
    return true;
  };
  throttle_.Snapshot(maker, bitmap, width, height);
  EXPECT_TRUE(bitmap.empty());
  EXPECT_EQ(width, 0);

  Push(40);  // paused: drawn at once
  throttle_.Snapshot(maker, bitmap, width, height);
  ASSERT_EQ(bitmap.size(), 8u);
  EXPECT_EQ(testing::TestPictureStamp(bitmap.data()), At(40));
  EXPECT_EQ(width, 4);

  throttle_.Snapshot(
      [](const std::uint8_t*, int, int, std::vector<std::uint8_t>& out, int&, int&) -> bool {
        out.push_back(1);
        throw std::runtime_error("conversion failed");
      },
      bitmap, width, height);
  EXPECT_TRUE(bitmap.empty());
  EXPECT_EQ(width, 0);
}

TEST_F(RenderThrottleTest, DropsPicturesThatCannotBeDrawn) {
  TFrameInfo info = TestPictureInfo(At(0), 16, 16);
  info.DataSize = 100;  // shorter than 16 x 16 x 3 / 2
  std::vector<std::uint8_t> bytes(100);
  throttle_.SetSpeed(1.0);
  throttle_.Push(info, bytes.data());
  EXPECT_EQ(throttle_.PendingCount(), 0);
  EXPECT_FALSE(throttle_.IsRenderThreadRunning());
}

struct TSyncClockCase {
  const char* name;
  double anchorSpeed;  // of the call that set the anchor: stamp 0 at t0
  int stampMs;
  double speed;
  int resyncMs;  // the caller's last resynchronisation, from t0
  int nowMs;
  int dueMs;     // expected, from t0
};

TEST(SyncClock, PicturesAreDueByTheAnchorSetSinceTheCallersResync) {
  const TSyncClockCase cases[] = {
      {"a later picture is due by the anchor", 1.0, 80, 1.0, 0, 10, 80},
      {"the speed divides the stamps", 2.0, 80, 2.0, 0, 10, 40},
      {"a resync before the anchor keeps it", 1.0, 80, 1.0, -5, 10, 80},
      {"a late picture stays due when it was", 1.0, 40, 1.0, 0, 500, 40},
      {"a picture over ten seconds late sets it afresh", 1.0, 40, 1.0, 0, 10100, 10100},
      {"a resync after the anchor sets it afresh", 1.0, 40, 1.0, 5, 10, 10},
      {"another speed sets it afresh", 1.0, 80, 2.0, 0, 10, 10},
      {"a picture over a second ahead sets it afresh", 1.0, 1020, 1.0, 0, 10, 10},
      {"a picture nearly a second ahead does not", 1.0, 1000, 1.0, 0, 10, 1000},
  };
  for (const TSyncClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSyncClock clock;
    const TDateTime t0 = At(100000);
    const auto t = [&](int ms) { return t0 + ms / kMsPerDay; };
    EXPECT_FALSE(clock.AnchoredSince(t0));
    ASSERT_EQ(clock.DueTime(At(0), c.anchorSpeed, t0, t0), t0);
    EXPECT_TRUE(clock.AnchoredSince(t0));
    EXPECT_EQ(MsBetween(clock.DueTime(At(c.stampMs), c.speed, t(c.resyncMs), t(c.nowMs)), t0), c.dueMs);
  }
  // The channel paced by the sound heard moves the anchor as it draws.
  TSyncClock clock;
  const TDateTime t0 = At(100000);
  clock.DueTime(At(0), 1.0, t0, t0);
  clock.Follow(At(200), 1.0, t0 + 250 / kMsPerDay);
  EXPECT_EQ(MsBetween(clock.DueTime(At(240), 1.0, t0, t0 + 260 / kMsPerDay), t0), 290);
}

// Synchronised play: a channel whose decoder got going 100 ms after another's
// shows its first picture at once instead of prebuffering, catches up, and
// from then on draws every picture when the other channel does.
TEST_F(RenderThrottleTest, SynchronisedChannelsDrawByOneClock) {
  auto sync = std::make_shared<TSyncClock>();
  auto laterDraws = std::make_shared<TDrawLog>();
  TRenderThrottle later(RecordingRendererFactory(laterDraws, clock_), {}, clock_,
                        TRenderThrottle::TThreadMode::kManualTicks);
  for (TRenderThrottle* throttle : {&throttle_, &later}) {
    throttle->SetSyncClock(sync);
    throttle->SetSpeed(1.0);
  }
  const auto pushLater = [&later](int ms) {
    auto picture = TestPicture(At(ms));
    later.Push(TestPictureInfo(At(ms)), picture.data());
  };
  for (int ms : {0, 40, 80, 120}) Push(ms);
  const TDateTime t0 = clock_.Now();
  TickSleepMs();  // draws stamp 0 now: the anchor
  clock_.AdvanceMs(100);
  pushLater(0);
  later.RenderTick();
  ASSERT_EQ(laterDraws->Count(), 1u) << "no prebuffer wait";
  for (int ms = 40; ms <= 240; ms += 40) pushLater(ms);
  for (int i = 0; i < 50 && laterDraws->Count() < 7; ++i) later.RenderTick();
  const auto draws = laterDraws->Draws();
  ASSERT_EQ(draws.size(), 7u);
  const int expectedMs[] = {100, 100, 100, 120, 160, 200, 240};
  for (std::size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i].PictureStamp, At(40 * static_cast<int>(i)));
    EXPECT_EQ(MsBetween(draws[i].DrawnAt, t0), expectedMs[i]) << "stamp " << 40 * i;
  }

  // Taken off the clock, a throttle paces on its own again, by the stamp
  // gaps: by the anchor these pictures would all be late and drawn at once.
  later.SetSyncClock(nullptr);
  for (int ms = 280; ms <= 400; ms += 40) pushLater(ms);
  clock_.AdvanceMs(1000);
  clock_.TakeSleeps();
  for (int i = 0; i < 3; ++i) later.RenderTick();
  EXPECT_GE(Sum(clock_.TakeSleeps()), 40);
  EXPECT_EQ(laterDraws->Count(), 10u);
}

// The real render thread on the real clock: pictures 40 ms apart reach the
// renderer in order at about their pace.
TEST(RenderThrottleThreaded, DrawsInOrderAtThePaceOfTheStamps) {
  auto draws = std::make_shared<TDrawLog>();
  {
    TRenderThrottle throttle(RecordingRendererFactory(draws), {});
    throttle.SetSpeed(1.0);
    const int kPictures = 20;
    for (int i = 0; i < kPictures; ++i) {
      auto picture = TestPicture(At(i * 40));
      throttle.Push(TestPictureInfo(At(i * 40)), picture.data());
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    for (int i = 0; i < 100 && draws->Count() < kPictures; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto records = draws->Draws();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i) EXPECT_EQ(records[i].PictureStamp, At(i * 40));
    const auto spanMs = MillisecondsBetween(records.back().DrawnAt, records[4].DrawnAt);
    EXPECT_GT(spanMs, 15 * 40 * 0.6);
    EXPECT_LT(spanMs, 15 * 40 * 1.6);
  }  // destruction stops the render thread
}

}  // namespace
}  // namespace ospry
