// The playback commands: speed ladders, pause, stepping, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "tests/playback/RecordingOutputs.h"
#include "tests/session/SessionFixtures.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/playback/U_RenderThrottle.h"

namespace ospry {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class SessionCommands : public TManualSessionTest {
protected:
  double Speed() { return session_.Player(session_.SelectedChannel())->GetSpeed(); }
  std::string State() { return session_.Channel(session_.SelectedChannel()).State; }
  // Runs the player's thread by hand for ticks rounds.
  void Tick(int ticks, int channel = 0) {
    for (int i = 0; i < ticks; ++i) session_.FilePlayer(channel)->PlayerTick();
  }
};

TEST_F(SessionCommands, ButtonsFollowTheSpeedLadders) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{}), false));
  using B = TPlayButton;
  struct TCase {
    const char* name;
    std::vector<B> setup;
    B button;
    std::vector<double> speeds;  // after each press
    const char* state;
    bool outOfRange;
  };
  const TCase cases[] = {
      {"fast forward", {}, B::kFaster, {2, 4, 8, 16, 16}, "Fast foward", true},
      {"rewind", {}, B::kRewind, {-2, -4, -8, -16, -16}, "Rewind", true},
      {"slow motion", {}, B::kSlower, {0.75, 0.5, 0.25, 0.25}, "Slow-mo", false},
      {"back play", {}, B::kBackPlay, {-1, -0.75, -0.5, -0.25, -0.25}, "Backplay", false},
      {"rewind from 4x", {B::kFaster, B::kFaster}, B::kRewind, {-2}, "Rewind", false},
      {"fast forward from rewind", {B::kRewind}, B::kFaster, {2}, "Fast foward", false},
      {"slow motion from fast forward", {B::kFaster}, B::kSlower, {0.75}, "Slow-mo", false},
      {"back play from slow motion", {B::kSlower, B::kSlower}, B::kBackPlay, {-1}, "Backplay", false},
      {"play from rewind", {B::kRewind, B::kRewind}, B::kPlay, {1}, "Play", false},
      {"play from pause", {B::kFaster, B::kPause}, B::kPlay, {1}, "Play", false},
      {"play after stop", {B::kStop}, B::kPlay, {1}, "Play", false},
      {"slow motion while paused", {B::kPause}, B::kSlower, {0.75}, "Slow-mo", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    session_.StartPlayback();
    ASSERT_EQ(State(), "Play");
    ASSERT_EQ(Speed(), 1.0);
    for (B button : c.setup) session_.PressButton(button);
    for (std::size_t press = 0; press < c.speeds.size(); ++press) {
      session_.PressButton(c.button);
      EXPECT_EQ(Speed(), c.speeds[press]) << "press " << press;
      EXPECT_EQ(kSpeedTable[static_cast<std::size_t>(session_.SpeedIndex())], c.speeds[press]) << "press " << press;
      EXPECT_FALSE(session_.FilePlayer(0)->IsPaused());
    }
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(session_.LastError() == kSpeedOutOfRange, c.outOfRange) << session_.LastError();
    session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{}), false);  // a fresh start
  }
}

// Pause twice resumes where the first pause interrupted; stop goes back to
// the start, paused, and play starts at 1.
TEST_F(SessionCommands, PauseTwiceRestoresTheStateAndSpeed) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{}), false));
  session_.StartPlayback();
  session_.PressButton(TPlayButton::kFaster);
  session_.PressButton(TPlayButton::kFaster);
  session_.PressButton(TPlayButton::kPause);
  EXPECT_EQ(State(), "Paused");
  EXPECT_TRUE(session_.FilePlayer(0)->IsPaused());
  session_.PressButton(TPlayButton::kPause);
  EXPECT_EQ(State(), "Fast foward");
  EXPECT_EQ(Speed(), 4.0);
  EXPECT_FALSE(session_.FilePlayer(0)->IsPaused());

  session_.PressButton(TPlayButton::kStop);
  EXPECT_EQ(State(), "Stop");
  EXPECT_TRUE(session_.FilePlayer(0)->IsPaused());
  session_.PressButton(TPlayButton::kPlay);
  EXPECT_EQ(State(), "Play");
  EXPECT_EQ(Speed(), 1.0);
  EXPECT_FALSE(session_.FilePlayer(0)->IsPaused());
}

// A source that cannot play backward refuses the backward buttons; the
// speed, its index and the state stay as they were, and pictures keep
// flowing forward.
TEST_F(SessionCommands, RefusedSpeedChangesNothing) {
  ASSERT_TRUE(session_.OpenFile(WriteMpeg(folder_, "camera.h264"), false));
  session_.StartPlayback();
  for (TPlayButton button : {TPlayButton::kRewind, TPlayButton::kBackPlay}) {
    session_.PressButton(button);
    EXPECT_EQ(State(), "Play");
    EXPECT_EQ(Speed(), 1.0);
    EXPECT_EQ(session_.SpeedIndex(), kNormalSpeedIndex);
    EXPECT_FALSE(session_.LastError().empty());
  }
}

// While paused, fast forward and rewind show exactly one picture each, in
// both directions and across a group boundary.
TEST_F(SessionCommands, FrameStepsShowOnePicturePerCommand) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{}), false));
  ASSERT_TRUE(session_.StartPlayback(0, kNoTime));
  EXPECT_EQ(State(), "Paused");
  std::vector<TDateTime> expected;
  // Frames 0..6 cross the key frame at 5.
  for (int i = 0; i <= 6; ++i) {
    session_.PressButton(TPlayButton::kFaster);
    Tick(4);
    expected.push_back(FrameStamp(kClipStart, i));
    ASSERT_EQ(Stamps(), expected) << "step " << i;
  }
  // Back over the boundary, then forward again through what was shown.
  for (int i : {5, 4, 3}) {
    session_.PressButton(TPlayButton::kRewind);
    expected.push_back(FrameStamp(kClipStart, i));
    ASSERT_EQ(Stamps(), expected) << "back to " << i;
  }
  for (int i : {4, 5, 6, 7}) {
    session_.PressButton(TPlayButton::kFaster);
    Tick(4);
    expected.push_back(FrameStamp(kClipStart, i));
    ASSERT_EQ(Stamps(), expected) << "forward to " << i;
  }
  EXPECT_EQ(State(), "Paused");
}

// A seek while paused draws the picture asked for only; the run-up from its
// key frame is kept, so frame back shows those pictures at once. Past them,
// frame back decodes the group before once and keeps it; frame forward goes
// on past what was shown.
TEST_F(SessionCommands, PausedSeekDrawsOnlyTheTargetAndStepsAroundIt) {
  int decoded = 0;  // pictures' frames delivered to the decoders (manual ticks: this thread)
  session_.SetFrameObserver([&decoded](int, const TFrameHeader& header) {
    if (header.FrameType != kFrameStreamHeader) ++decoded;
  });
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{"Gate", kClipStart, 30}), false));
  ASSERT_TRUE(session_.StartPlayback(0, kNoTime));
  session_.Seek(FrameStamp(kClipStart, 16));  // the group starts at 15
  Tick(4);
  std::vector<TDateTime> expected = {FrameStamp(kClipStart, 16)};
  ASSERT_EQ(Stamps(), expected);
  for (int i : {15, 14, 13, 12, 11, 10, 9}) {
    session_.PressButton(TPlayButton::kRewind);
    Tick(4);  // a seek, when the step went past what is kept
    expected.push_back(FrameStamp(kClipStart, i));
    ASSERT_EQ(Stamps(), expected) << "back to " << i;
  }
  // Each group decoded once, and after each seek the picture after its
  // target read ahead.
  EXPECT_EQ(decoded, 2 + 5 + 5 + 3);
  for (int i : {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) {
    session_.PressButton(TPlayButton::kFaster);
    Tick(4);
    expected.push_back(FrameStamp(kClipStart, i));
    ASSERT_EQ(Stamps(), expected) << "forward to " << i;
  }
  EXPECT_EQ(State(), "Paused");
}

// Paused, the picture after the one on screen is read ahead: a frame step
// shows it at once, without waiting for the player to read and decode it.
// Nothing is read past the clip's last picture, which would end the clip.
TEST_F(SessionCommands, FrameForwardShowsThePictureReadAhead) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{}), false));
  ASSERT_TRUE(session_.StartPlayback(0, kNoTime));
  session_.Seek(FrameStamp(kClipStart, 7));
  Tick(4);
  std::vector<TDateTime> expected = {FrameStamp(kClipStart, 7)};
  ASSERT_EQ(Stamps(), expected);
  for (int i = 8; i < 15; ++i) {
    session_.PressButton(TPlayButton::kFaster);  // no tick: already decoded
    expected.push_back(FrameStamp(kClipStart, i));
    ASSERT_EQ(Stamps(), expected) << "step to " << i;
    Tick(4);
  }
  EXPECT_EQ(session_.Throttle(0)->PendingCount(), 0);
  EXPECT_FALSE(session_.ChannelEnded(0));
  // Back and forward again through what was shown; then on to play.
  session_.PressButton(TPlayButton::kRewind);
  session_.PressButton(TPlayButton::kFaster);
  expected.push_back(FrameStamp(kClipStart, 13));
  expected.push_back(FrameStamp(kClipStart, 14));
  EXPECT_EQ(Stamps(), expected);
  EXPECT_EQ(State(), "Paused");
}

// A step given while the picture read ahead is still on its way shows that
// picture when it comes, not the one after it; playing on from a picture
// read ahead shows it first.
TEST_F(SessionCommands, StepsAndPlayMeetThePictureReadAheadInOrder) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{}), false));
  ASSERT_TRUE(session_.StartPlayback(0, kNoTime));
  session_.PressButton(TPlayButton::kFaster);
  // Frame 0 shown; frame 1 asked for ahead, not read yet.
  for (int tick = 0; tick < 8 && Stamps().empty(); ++tick) Tick(1);
  ASSERT_EQ(Stamps().size(), 1u);
  session_.PressButton(TPlayButton::kFaster);
  EXPECT_EQ(Stamps().size(), 1u);
  Tick(4);  // frame 1 comes and is shown; frame 2 is read ahead
  session_.PressButton(TPlayButton::kFaster);
  std::vector<TDateTime> expected;
  for (int i = 0; i <= 2; ++i) expected.push_back(FrameStamp(kClipStart, i));
  ASSERT_EQ(Stamps(), expected);

  session_.PressButton(TPlayButton::kPlay);
  for (int round = 0; round < 20; ++round) {
    Tick(1);
    for (int i = 0; i < 8; ++i) session_.Throttle(0)->RenderTick();
  }
  const auto stamps = Stamps();
  ASSERT_GT(stamps.size(), expected.size());
  EXPECT_EQ(stamps[expected.size()], FrameStamp(kClipStart, 3));
  EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
}

// Steps given faster than their pictures come are each shown, one picture
// per command, also past the picture read ahead; none is shown unasked.
TEST_F(SessionCommands, StepsGivenFasterThanThePicturesComeAreEachShown) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{}), false));
  ASSERT_TRUE(session_.StartPlayback(0, kNoTime));
  for (int press = 0; press < 3; ++press) session_.PressButton(TPlayButton::kFaster);
  Tick(12);
  std::vector<TDateTime> expected;
  for (int i = 0; i <= 2; ++i) expected.push_back(FrameStamp(kClipStart, i));
  ASSERT_EQ(Stamps(), expected);
  // Frame 3 is held, read ahead; four more steps before any tick.
  for (int press = 0; press < 4; ++press) session_.PressButton(TPlayButton::kFaster);
  Tick(12);
  for (int i = 3; i <= 6; ++i) expected.push_back(FrameStamp(kClipStart, i));
  EXPECT_EQ(Stamps(), expected);
  Tick(12);
  EXPECT_EQ(Stamps(), expected);
  EXPECT_EQ(State(), "Paused");
}

// Sound plays only at normal speed: switching it on at another speed is
// refused, and leaving speed 1 switches it off.
TEST_F(SessionCommands, SoundOnlyAtNormalSpeed) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{}), false));
  session_.StartPlayback();
  using B = TPlayButton;
  struct TCase {
    const char* name;
    std::vector<B> before;  // pressed before the sound button
    bool soundOn;
  };
  const TCase cases[] = {
      {"normal speed", {}, true},
      {"paused at normal speed", {B::kPause}, true},
      {"fast forward", {B::kFaster}, false},
      {"slow motion", {B::kSlower}, false},
      {"back play", {B::kBackPlay}, false},
      {"paused in fast forward", {B::kFaster, B::kPause}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    session_.PressButton(B::kPlay);
    ASSERT_TRUE(session_.SetSound(false));
    for (B button : c.before) session_.PressButton(button);
    events_.Take();
    session_.PressButton(B::kSound);
    EXPECT_EQ(session_.SoundEnabled(), c.soundOn);
    EXPECT_EQ(events_.Count("sound on"), c.soundOn ? 1 : 0);
    if (!c.soundOn) {
      EXPECT_EQ(session_.LastError(), kSoundOnlyAtNormalSpeed);
    }
  }
  // On at 1, then another speed: off.
  session_.PressButton(B::kPlay);
  ASSERT_TRUE(session_.SetSound(true));
  session_.PressButton(B::kSlower);
  EXPECT_FALSE(session_.SoundEnabled());
}

// Closing while the players and the throttles run, fast forward and fast
// backward, raw vendor files included: nothing is left calling into freed
// objects (the sanitizer builds check).
TEST(SessionClose, ClosesWhilePlaying) {
  TSessionFolder folder;
  const std::string list =
      WriteMultiClip(folder, "list.clip",
                     {TClipPlan{"Gate", kClipStart, 200}, TClipPlan{"Yard", kClipStart + 10.0 / kSecondsPerDay, 200}},
                     kModePlayList);
  const std::string sync = WriteMultiClip(
      folder, "sync.clip", {TClipPlan{"Gate", kClipStart, 200}, TClipPlan{"Yard", kClipStart, 200}}, kModeSyncPlay);
  const std::string vendor = WriteRawVendor(folder, "camera.vnd");
  struct TCase {
    std::string path;
    double speed;
  };
  for (const TCase& c : {TCase{list, 16}, TCase{list, -4}, TCase{sync, 16}, TCase{sync, -4}, TCase{vendor, 16},
                         TCase{vendor, 1}}) {
    SCOPED_TRACE(c.path + " at " + std::to_string(c.speed));
    TPlaySession session(StampOptions(folder));
    auto draws = std::make_shared<TDrawLog>();
    DrawIntoLog(session, draws);
    ASSERT_TRUE(session.OpenFile(c.path, false));
    ASSERT_TRUE(session.StartPlayback(c.speed < 0 && c.path == vendor ? 1 : c.speed, kNoTime));
    std::this_thread::sleep_for(300ms);
    session.DeliverEvents();
    session.CloseFile();
    EXPECT_FALSE(session.IsOpen());
  }
}

}  // namespace
}  // namespace ospry
