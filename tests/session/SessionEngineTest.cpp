// The session end to end on the real clock: a play list of three clips
// played through the session's own player and render threads, in both
// directions, at the clips' pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/playback/RecordingOutputs.h"
#include "tests/session/SessionFixtures.h"
#include "viewer/playback/U_RenderThrottle.h"

namespace ospry {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class SessionEngine : public ::testing::TestWithParam<double> {};

TEST_P(SessionEngine, PlaysAPlayListInOrderAtItsPace) {
  const double speed = GetParam();
  TSessionFolder folder;
  const TPlayListFile list = WritePlayListOfThree(folder, std::fabs(speed));
  TPlaySession session(StampOptions(folder));
  auto draws = std::make_shared<TDrawLog>();
  DrawIntoLog(session, draws);
  ASSERT_TRUE(session.OpenFile(list.path, false));
  ASSERT_TRUE(session.StartPlayback(speed, kNoTime));
  ASSERT_TRUE(PlayToTheEnd(session, [] { std::this_thread::sleep_for(10ms); }));
  const auto records = draws->Draws();
  ASSERT_GE(records.size(), 9u);
  ExpectPlayedInOrder(records, speed, list.clips);

  // The pace: wall time between the first and the last picture of the middle
  // clip against its media time divided by the speed.
  const auto& middle = list.clips[1];
  std::vector<TDrawRecord> inMiddle;
  for (const auto& draw : records)
    if (draw.PictureStamp >= middle.Start && draw.PictureStamp <= middle.End) inMiddle.push_back(draw);
  ASSERT_GE(inMiddle.size(), 3u);
  const double wallMs = (inMiddle.back().DrawnAt - inMiddle.front().DrawnAt) * kMsPerDay;
  const double mediaMs = std::fabs(inMiddle.back().PictureStamp - inMiddle.front().PictureStamp) * kMsPerDay;
  EXPECT_NEAR(wallMs, mediaMs / std::fabs(speed), 0.35 * mediaMs / std::fabs(speed) + 60) << "speed " << speed;
}

INSTANTIATE_TEST_SUITE_P(Speeds, SessionEngine, ::testing::Values(1.0, 4.0, -1.0, -4.0));

// Slow backward play on the real threads, paused and played on again and
// again wherever the pause falls (now and then while a group is being
// decoded, each picture taking 4 ms): every picture is shown once, newest
// first, and the throttle never holds two groups. Each pause used to let the
// player read one more group ahead (40 to 70 pictures held, groups of 10).
TEST(SessionEngineBackward, RepeatedPausesKeepOneGroupHeld) {
  constexpr int kGroup = 10;
  constexpr int kFrames = 60;
  TSessionFolder folder;
  TClipPlan plan{"Gate", kClipStart, kFrames};
  plan.gop = kGroup;
  const std::string path = WriteClipFile(folder, "long.clip", plan);
  TPlaySession session(StampOptions(folder));
  auto draws = std::make_shared<TDrawLog>();
  DrawIntoLog(session, draws);
  session.SetPictureObserver([](int, TFrameInfo&) { std::this_thread::sleep_for(4ms); });
  ASSERT_TRUE(session.OpenFile(path, false));
  ASSERT_TRUE(session.StartPlayback(-1.0, kNoTime));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (int pause = 0; draws->Count() < kFrames && std::chrono::steady_clock::now() < deadline; ++pause) {
    std::this_thread::sleep_for(pause % 2 == 0 ? 170ms : 230ms);
    session.PressButton(TPlayButton::kPause);
    std::this_thread::sleep_for(120ms);
    session.PressButton(TPlayButton::kPause);
  }
  std::vector<TDateTime> expected;
  for (int i = kFrames - 1; i >= 0; --i) expected.push_back(FrameStamp(kClipStart, i));
  EXPECT_TRUE(draws->Stamps() == expected) << draws->Count() << " pictures drawn";
  EXPECT_LT(session.Throttle(0)->PeakHeldPictures(), 2 * kGroup);
}

// Synchronised play on the real clock: one player carries three channels;
// the other channels' frames are decoded on threads of their own, and every
// channel still shows every picture of its clip, in order.
TEST(SessionEngineSync, EachChannelDecodesOnItsOwnThreadInOrder) {
  TSessionFolder folder;
  TPlaySession session(StampOptions(folder));
  auto draws = std::make_shared<TDrawLog>();
  session.SetOutputFactory([draws](int channel) {
    TChannelOutputs outputs;
    outputs.Window = static_cast<TWindowHandle>(10 + channel);
    outputs.Renderer = RecordingRendererFactory(draws);
    return outputs;
  });
  std::mutex lock;
  std::map<int, std::set<std::thread::id>> decodedOn;
  session.SetPictureObserver([&](int channel, TFrameInfo&) {
    std::lock_guard<std::mutex> guard(lock);
    decodedOn[channel].insert(std::this_thread::get_id());
  });
  const int frames = 20;
  ASSERT_TRUE(session.OpenFile(WriteSyncOfThree(folder, frames), false));
  ASSERT_TRUE(session.StartPlayback(2.0, kNoTime));
  ASSERT_TRUE(session.SyncPlay());
  ASSERT_TRUE(PlayToTheEnd(session, [] { std::this_thread::sleep_for(10ms); }));
  for (int channel : {1, 2}) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (session.Throttle(channel)->PendingCount() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }
  std::map<TWindowHandle, std::vector<TDateTime>> shown;
  for (const auto& draw : draws->Draws()) shown[draw.Window].push_back(draw.PictureStamp);
  for (int channel : {0, 1, 2}) {
    const auto& stamps = shown[static_cast<TWindowHandle>(10 + channel)];
    // Every picture but possibly the last few, which a clip end may cut.
    EXPECT_GE(stamps.size(), static_cast<std::size_t>(frames - 4)) << "channel " << channel;
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << "channel " << channel;
    if (!stamps.empty()) {
      EXPECT_EQ(stamps.front(), FrameStamp(kClipStart, 0)) << "channel " << channel;
    }
  }
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(decodedOn[1].size(), 1u);
  ASSERT_EQ(decodedOn[2].size(), 1u);
  EXPECT_NE(*decodedOn[1].begin(), *decodedOn[2].begin());
  for (const auto& id : decodedOn[0]) {
    EXPECT_EQ(decodedOn[1].count(id), 0u);
    EXPECT_EQ(decodedOn[2].count(id), 0u);
  }
}

}  // namespace
}  // namespace ospry
