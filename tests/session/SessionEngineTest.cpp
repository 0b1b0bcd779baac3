// The session end to end on the real clock: a play list of three clips
// played through the session's own player and render threads, in both
// directions, at the clips' pace.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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
  TSessionOptions options;
  options.Decoders = StampDecoders();
  options.ExtractFolder = folder.File("");
  TPlaySession session(options);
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

}  // namespace
}  // namespace ospry
