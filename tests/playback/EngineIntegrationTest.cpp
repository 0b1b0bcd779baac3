// The engine end to end on the real clock: a master and a secondary source
// played in step by one file player. (Play lists through the whole engine
// are the playback session's tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "tests/playback/EngineIntegration.h"
#include "tests/playback/RecordingOutputs.h"
#include "viewer/playback/U_FilePlayer.h"

namespace ospry {
namespace {

using namespace std::chrono_literals;

// Two channels in sync: the secondary never gets ahead of the master's time
// of day and catches up after a seek and after a gap of more than 10 s.
TEST(EngineIntegrationSync, SecondaryFollowsTheMaster) {
  auto pair = testing::MakeSyncPair();
  struct TEvent {
    std::int32_t SourceId;
    TDateTime TimeOfDay;
  };
  std::mutex lock;
  std::vector<TEvent> events;
  TFilePlayer player;
  player.SetOnFrame([&](std::int32_t id, const TFrameHeader& header, const std::uint8_t*) {
    if (header.FrameType == kFrameStreamHeader) return;
    std::lock_guard<std::mutex> guard(lock);
    events.push_back({id, header.Stamp - std::floor(header.Stamp)});
  });
  player.AddSource(pair->Master());
  player.AddSource(pair->Secondary());
  player.PlayAtSpeed(4.0);
  std::this_thread::sleep_for(400ms);
  player.Seek(pair->SeekTarget());
  // Long enough to play past the gap of more than 10 s in both sources.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::this_thread::sleep_for(20ms);
    std::lock_guard<std::mutex> guard(lock);
    if (!events.empty() && events.back().TimeOfDay > pair->AfterGapTimeOfDay()) break;
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  player.Pause();
  player.RemoveAllSources();

  std::lock_guard<std::mutex> guard(lock);
  TDateTime masterTime = -1;
  bool caughtUpAfterSeek = false;
  bool caughtUpAfterGap = false;
  bool sought = false;
  const TDateTime tolerance = 100 / kMsPerDay;
  for (const auto& event : events) {
    if (event.SourceId == pair->Master()->GetSourceId()) {
      sought = sought || std::fabs(event.TimeOfDay - pair->SeekTimeOfDay()) < tolerance;
      masterTime = event.TimeOfDay;
      continue;
    }
    ASSERT_GE(masterTime, 0) << "a secondary frame before any master frame";
    EXPECT_LE(event.TimeOfDay, masterTime + 1e-9);
    if (sought && std::fabs(event.TimeOfDay - masterTime) < tolerance) caughtUpAfterSeek = true;
    if (masterTime > pair->AfterGapTimeOfDay() - 1 / kSecondsPerDay &&
        std::fabs(event.TimeOfDay - masterTime) < tolerance)
      caughtUpAfterGap = true;
  }
  EXPECT_TRUE(sought);
  EXPECT_TRUE(caughtUpAfterSeek);
  EXPECT_TRUE(caughtUpAfterGap);
}

}  // namespace
}  // namespace ospry
