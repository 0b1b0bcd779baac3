// Frames through the session on the manual clock: play-list switching,
// seeking, synchronised play, pausing around a dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/Clock.h"
#include "tests/playback/RecordingOutputs.h"
#include "tests/session/SessionFixtures.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/playback/U_RenderThrottle.h"

namespace ospry {
namespace {

using namespace testing;

constexpr TDateTime kSecond = 1.0 / kSecondsPerDay;

class SessionPlay : public TManualSessionTest {
protected:
  // Runs every player and render thread by hand: a round is one player tick
  // each, then render ticks until nothing more is drawn.
  void Run(int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (int channel = 0; channel < session_.ChannelCount(); ++channel)
        if (TFilePlayer* player = session_.FilePlayer(channel)) player->PlayerTick();
      for (int channel = 0; channel < session_.ChannelCount(); ++channel)
        for (int i = 0; i < 8; ++i) session_.Throttle(channel)->RenderTick();
    }
  }
  std::string State(int channel = 0) { return session_.Channel(channel).State; }
  TDateTime Last(int channel = 0) {
    const auto stamps = Stamps(channel);
    return stamps.empty() ? kNoTime : stamps.back();
  }
  // Two clips of 15 frames in a play list, the second 1 s after the first.
  std::string WritePlayList() {
    return WriteMultiClip(folder_, "list.clip",
                          {TClipPlan{"Gate", kClipStart}, TClipPlan{"Yard", kClipStart + kSecond}}, kModePlayList);
  }
};

bool InOrder(const std::vector<TDateTime>& stamps, bool backward) {
  for (std::size_t i = 1; i < stamps.size(); ++i)
    if (backward ? stamps[i] > stamps[i - 1] : stamps[i] < stamps[i - 1]) return false;
  return true;
}

// The time shown (timeline cursor, time pane) is that of the picture on
// screen, not of the frames read ahead of it: playing forward and backward,
// paused with pictures still queued, and at every frame step.
TEST_F(SessionPlay, TheTimeShownIsThatOfThePictureOnScreen) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{"Gate", kClipStart, 30}), false));
  const auto shownTime = [this] {
    session_.DeliverEvents();
    return events_.LastCursor();
  };
  session_.StartPlayback();
  Run(8);
  ASSERT_FALSE(Stamps().empty());
  EXPECT_EQ(shownTime(), Last());
  // The player reads on while the screen has not caught up.
  for (int tick = 0; tick < 3; ++tick) session_.FilePlayer(0)->PlayerTick();
  EXPECT_EQ(shownTime(), Last());
  session_.PressButton(TPlayButton::kPause);
  ASSERT_GT(session_.Throttle(0)->PendingCount(), 0) << "nothing was read ahead of the screen";
  EXPECT_EQ(shownTime(), Last());
  for (const TPlayButton step : {TPlayButton::kFaster, TPlayButton::kRewind, TPlayButton::kRewind,
                                 TPlayButton::kFaster, TPlayButton::kFaster, TPlayButton::kFaster}) {
    const std::size_t drawn = Stamps().size();
    session_.PressButton(step);
    Run(1);
    ASSERT_GT(Stamps().size(), drawn);
    EXPECT_EQ(shownTime(), Last()) << "after step " << static_cast<int>(step);
  }

  // Backward play reads each group forwards and shows it newest first.
  session_.StartPlayback(-1.0, FrameStamp(kClipStart, 22));
  for (int round = 0; round < 6; ++round) {
    Run(1);
    if (!Stamps().empty()) {
      EXPECT_EQ(shownTime(), Last()) << "round " << round;
    }
  }
  EXPECT_LT(Last(), FrameStamp(kClipStart, 22));
}

// A play list plays on from one clip into the next in the playing
// direction; once the list has ended, the clip end repeated every tick
// neither restarts a clip nor floods the main thread.
TEST_F(SessionPlay, PlayListMovesOnInThePlayingDirection) {
  const std::string path = WritePlayList();
  for (const double speed : {1.0, -1.0}) {
    SCOPED_TRACE(speed);
    ASSERT_TRUE(session_.OpenFile(path, false));
    draws_.clear();
    session_.StartPlayback(speed, kNoTime);
    events_.Take();
    Run(80);
    const auto stamps = Stamps();
    EXPECT_TRUE(InOrder(stamps, speed < 0));
    const TDateTime first = FrameStamp(kClipStart, 0), last = FrameStamp(kClipStart + kSecond, 14);
    ASSERT_FALSE(stamps.empty());
    EXPECT_EQ(stamps.back(), speed > 0 ? last : first);
    const auto count = [&](TDateTime from, TDateTime to) {
      return std::count_if(stamps.begin(), stamps.end(), [&](TDateTime s) { return s >= from && s <= to; });
    };
    // Every picture of both clips (backward: the throttle drops nothing of
    // a clip's last group after a jump to its end).
    EXPECT_EQ(count(first, FrameStamp(kClipStart, 14)), 15);
    EXPECT_EQ(count(kClipStart + kSecond, last), 15);
    EXPECT_TRUE(session_.ChannelEnded(0));
    session_.DeliverEvents();
    EXPECT_EQ(events_.Count("playlist 0"), 1);
    EXPECT_EQ(session_.Channel(0).Source->GetFileName(), speed > 0 ? "Yard - 12:00:01" : "Gate - 12:00:00");
  }
}

// A double click switches the clip and keeps the channel's state: playing
// goes on playing the new clip, paused stays paused (its throttle too) and
// shows the new clip's first picture.
TEST_F(SessionPlay, PlayListDoubleClickKeepsTheState) {
  const std::string path = WritePlayList();
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    ASSERT_TRUE(session_.OpenFile(path, false));
    draws_.clear();
    session_.StartPlayback();
    Run(5);
    if (paused) session_.PressButton(TPlayButton::kPause);
    const std::size_t before = Stamps().size();
    IQuernBasicSource* second = session_.Playlists().Lists()[0].Items[1].Item;
    session_.PlaylistDoubleClick(second);
    EXPECT_EQ(session_.Channel(0).Source, second);
    EXPECT_EQ(session_.FilePlayer(0)->IsPaused(), paused);
    EXPECT_EQ(State(), paused ? "Paused" : "Play");
    Run(paused ? 20 : 5);
    const auto stamps = Stamps();
    ASSERT_GT(stamps.size(), before);
    if (paused) {
      // The first picture of the new clip, and nothing after it.
      EXPECT_EQ(stamps.size(), before + 1);
      EXPECT_EQ(stamps.back(), FrameStamp(kClipStart + kSecond, 0));
    } else {
      EXPECT_GE(stamps.back(), FrameStamp(kClipStart + kSecond, 0));
    }
  }
}

// A manual clock on which the render thread runs while the player waits, as
// the two threads do: a sleep of the player lets the time go on through the
// render thread's ticks (whose own sleeps move it) until the player's wait
// is over.
class TTwoThreadClock final : public IClock {
public:
  TDateTime Now() override { return clock_.Now(); }
  void SleepMs(std::int64_t ms) override {
    if (rendering_ || !throttle_) {
      clock_.SleepMs(ms);
      return;
    }
    const TDateTime end = clock_.Now() + ms / kMsPerDay;
    rendering_ = true;
    do {
      throttle_->RenderTick();
      if (afterRender_) afterRender_();
    } while (clock_.Now() < end);
    rendering_ = false;
  }
  void SetThrottle(TRenderThrottle* throttle) { throttle_ = throttle; }
  // Runs after every render tick, as the main thread would between them.
  void SetAfterRender(std::function<void()> action) { afterRender_ = std::move(action); }

private:
  TManualClock clock_;
  TRenderThrottle* throttle_ = nullptr;
  std::function<void()> afterRender_;
  bool rendering_ = false;
};

// The Gate clip of frames frames, a key frame every group.
std::string WriteGroups(const TSessionFolder& folder, int frames, int group) {
  TClipPlan plan{"Gate", kClipStart, frames};
  plan.gop = group;
  return WriteClipFile(folder, "long.clip", plan);
}

// Backward play over several groups shows every picture once, newest first,
// while the throttle holds one decoded group and a few pictures: the group
// being collected and what is left to show of the one before, which the
// player lets run nearly out first (it held the next whole group beside the
// one shown, and every picture shown behind).
TEST(SessionBackward, ShowsEveryPictureOnceHoldingOneGroupAndAFewPictures) {
  constexpr int kGroup = 10;
  constexpr int kFrames = 5 * kGroup;
  TSessionFolder folder;
  const std::string path = WriteGroups(folder, kFrames, kGroup);
  for (const double speed : {-1.0, -0.5}) {
    SCOPED_TRACE(speed);
    TTwoThreadClock clock;
    TPlaySession session(StampOptions(folder, true, &clock));
    auto draws = std::make_shared<TDrawLog>();
    DrawIntoLog(session, draws);
    ASSERT_TRUE(session.OpenFile(path, false));
    clock.SetThrottle(session.Throttle(0));
    ASSERT_TRUE(session.StartPlayback(speed, kNoTime));
    for (int tick = 0; tick < 100 && !session.ChannelEnded(0); ++tick) session.FilePlayer(0)->PlayerTick();
    clock.SleepMs(1000);  // the last group is shown
    std::vector<TDateTime> expected;
    for (int i = kFrames - 1; i >= 0; --i) expected.push_back(FrameStamp(kClipStart, i));
    EXPECT_EQ(draws->Stamps(), expected);
    // One group, the pictures of the group before still to show while the
    // next is read (100 ms ahead: at most three at 25 a second) and the
    // picture on screen.
    EXPECT_LE(session.Throttle(0)->PeakHeldPictures(), kGroup + 4);
    EXPECT_EQ(session.Throttle(0)->HeldPictures(), 1);
    clock.SetThrottle(nullptr);
  }
}

// A pause of slow backward play and playing on, at the same or another
// slow speed, or a change of slow speed while playing, keep to one decoded
// group and a few pictures, wherever in a group it comes: early, halfway,
// or once the next group was read. Every picture is still shown once,
// newest first, evenly spaced at the new speed after the first one shown
// on playing on (no stall while the next group is read, no burst). The
// player used to read the next group at once and count it as due when
// delivered, while the rest of the group before was still to be shown.
TEST(SessionBackward, APauseOrSpeedChangeKeepsOneGroupHeld) {
  constexpr int kGroup = 10;
  constexpr int kFrames = 6 * kGroup;
  TSessionFolder folder;
  const std::string path = WriteGroups(folder, kFrames, kGroup);
  struct TCase {
    double speed;
    int shownOfGroup;  // pictures of the second group shown at the change
    bool pause;        // paused, then played on at newSpeed
    double newSpeed;
  };
  for (const TCase& c : {TCase{-1.0, 1, true, -1.0}, TCase{-1.0, 5, true, -1.0}, TCase{-1.0, 9, true, -1.0},
                         TCase{-0.5, 5, true, -0.5}, TCase{-1.0, 5, true, -0.5}, TCase{-1.0, 5, false, -0.5},
                         TCase{-0.5, 5, false, -1.0}, TCase{-0.25, 2, false, -1.0}}) {
    SCOPED_TRACE("speed " + std::to_string(c.speed) + (c.pause ? ", paused" : ", changed") + " after " +
                 std::to_string(c.shownOfGroup) + ", then " + std::to_string(c.newSpeed));
    TTwoThreadClock clock;
    TPlaySession session(StampOptions(folder, true, &clock));
    auto draws = std::make_shared<TDrawLog>();
    session.SetOutputFactory([draws, &clock](int) {
      TChannelOutputs outputs;
      outputs.Renderer = RecordingRendererFactory(draws, clock);
      return outputs;
    });
    ASSERT_TRUE(session.OpenFile(path, false));
    clock.SetThrottle(session.Throttle(0));
    ASSERT_TRUE(session.StartPlayback(c.speed, kNoTime));
    const auto playOn = [&] {
      if (c.newSpeed == c.speed)
        session.PressButton(TPlayButton::kPause);
      else
        ASSERT_TRUE(session.SetSpeedIndex(SpeedToIndex(c.newSpeed)));
    };
    // The main thread acts right after that picture is drawn.
    const std::size_t changeAfter = static_cast<std::size_t>(kGroup + c.shownOfGroup);
    bool changed = false;
    clock.SetAfterRender([&] {
      if (changed || draws->Count() != changeAfter) return;
      changed = true;
      if (c.pause)
        session.PressButton(TPlayButton::kPause);
      else
        playOn();
    });
    int pausedTicks = 0;
    for (int tick = 0; tick < 200 && !session.ChannelEnded(0); ++tick) {
      session.FilePlayer(0)->PlayerTick();
      if (changed && session.FilePlayer(0)->IsPaused() && ++pausedTicks == 5) {
        ASSERT_EQ(draws->Count(), changeAfter);
        playOn();
        ASSERT_FALSE(session.FilePlayer(0)->IsPaused());
      }
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(pausedTicks, c.pause ? 5 : 0);
    clock.SleepMs(5000);  // the last group is shown
    std::vector<TDateTime> expected;
    for (int i = kFrames - 1; i >= 0; --i) expected.push_back(FrameStamp(kClipStart, i));
    EXPECT_EQ(draws->Stamps(), expected);
    EXPECT_LE(session.Throttle(0)->PeakHeldPictures(), kGroup + 4);
    EXPECT_EQ(session.Throttle(0)->HeldPictures(), 1);
    const auto drawn = draws->Draws();
    const double intervalMs = 40 / -c.newSpeed;
    for (std::size_t i = changeAfter + 1; i < drawn.size(); ++i) {
      const double ms = (drawn[i].DrawnAt - drawn[i - 1].DrawnAt) * kMsPerDay;
      EXPECT_NEAR(ms, intervalMs, 10) << "picture " << i;
    }
    clock.SetAfterRender(nullptr);
    clock.SetThrottle(nullptr);
  }
}

// Fast backward shows each key frame's picture when it is due, from the
// first on, evenly spaced: no wait for a prebuffer that key-frame play never
// fills, followed by a burst of pictures that were due meanwhile.
TEST_F(SessionPlay, FastBackwardShowsKeyFramesEvenlySpacedFromTheFirst) {
  TClipPlan plan{"Gate", kClipStart, 100};
  plan.gop = 10;  // key frames 400 ms apart
  const std::string path = WriteClipFile(folder_, "keys.clip", plan);
  for (const double speed : {-2.0, -4.0, -16.0}) {
    SCOPED_TRACE(speed);
    ASSERT_TRUE(session_.OpenFile(path, false));
    draws_[0]->Clear();
    ASSERT_TRUE(session_.StartPlayback(speed, kNoTime));
    // The render thread runs as soon as a picture is queued, as it is woken
    // by the push.
    for (int round = 0; round < 100 && !session_.ChannelEnded(0); ++round) {
      session_.FilePlayer(0)->PlayerTick();
      for (int i = 0; i < 4 && session_.Throttle(0)->PendingCount() > 0; ++i) session_.Throttle(0)->RenderTick();
    }
    const auto draws = draws_[0]->Draws();
    ASSERT_EQ(draws.size(), 10u);
    for (std::size_t i = 0; i < draws.size(); ++i)
      EXPECT_EQ(draws[i].PictureStamp, FrameStamp(kClipStart, 90 - 10 * static_cast<int>(i))) << i;
    const std::int64_t intervalMs = std::llround(400 / -speed);
    for (std::size_t i = 1; i < draws.size(); ++i)
      EXPECT_EQ(std::llround((draws[i].DrawnAt - draws[i - 1].DrawnAt) * kMsPerDay), intervalMs) << i;
  }
}

// A seek on the timeline inside the clip playing shows the picture at the
// time asked, playing and paused.
TEST_F(SessionPlay, SeekReachesTheTimeAsked) {
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{"Gate", kClipStart, 30}), false));
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    session_.StartPlayback();
    Run(3);
    if (paused) session_.PressButton(TPlayButton::kPause);
    const TDateTime target = FrameStamp(kClipStart, 17) + 0.01 * kSecond;
    session_.Seek(target);
    Run(1);
    EXPECT_EQ(Last(), FrameStamp(kClipStart, 17));
    session_.Seek(FrameStamp(kClipStart, 8));
    Run(1);
    EXPECT_EQ(Last(), FrameStamp(kClipStart, 8));
  }
}

// Synchronised play of three channels: the selected player carries every
// clip, the others' players stay paused (also at the start); off again, each
// channel plays on at its own speed.
TEST_F(SessionPlay, SynchronisedPlayOnAndOff) {
  ASSERT_TRUE(session_.OpenFile(WriteSyncOfThree(folder_, 40), false));
  session_.StartPlayback();
  ASSERT_TRUE(session_.SyncPlay());
  EXPECT_FALSE(session_.FilePlayer(0)->IsPaused());
  for (int channel : {1, 2}) {
    EXPECT_TRUE(session_.FilePlayer(channel)->IsPaused()) << channel;
    EXPECT_TRUE(session_.FilePlayer(0)->HasSource(session_.Channel(channel).Source));
  }
  Run(5);
  for (int channel : {0, 1, 2}) EXPECT_EQ(Last(channel), Last(0)) << channel;

  session_.PressButton(TPlayButton::kSync);
  EXPECT_FALSE(session_.SyncPlay());
  for (int channel : {0, 1, 2}) {
    EXPECT_FALSE(session_.FilePlayer(channel)->IsPaused()) << channel;
    EXPECT_EQ(session_.FilePlayer(channel)->GetSpeed(), 1.0);
  }
  EXPECT_FALSE(session_.FilePlayer(0)->HasSource(session_.Channel(1).Source));
  // Channel 1 goes faster on its own, channel 2 is paused; sync on and off
  // keeps both.
  session_.SelectChannel(1);
  session_.PressButton(TPlayButton::kFaster);
  session_.SelectChannel(2);
  session_.PressButton(TPlayButton::kPause);
  session_.SelectChannel(0);
  session_.PressButton(TPlayButton::kSync);
  EXPECT_TRUE(session_.FilePlayer(1)->IsPaused());
  session_.PressButton(TPlayButton::kSync);
  EXPECT_EQ(session_.FilePlayer(1)->GetSpeed(), 2.0);
  EXPECT_FALSE(session_.FilePlayer(1)->IsPaused());
  EXPECT_TRUE(session_.FilePlayer(2)->IsPaused());
  EXPECT_EQ(State(1), "Fast foward");
  EXPECT_EQ(State(2), "Paused");
  // In sync, a click on a panel does not change the selection.
  session_.PressButton(TPlayButton::kSync);
  session_.ClickChannel(2);
  EXPECT_EQ(session_.SelectedChannel(), 0);
}

// Around the authentication dialog every player stops reading; afterwards
// only those that were playing play again: a channel the user paused stays
// paused, and in sync the secondaries' own players stay out.
TEST_F(SessionPlay, DialogResumesOnlyWhatWasPlaying) {
  ASSERT_TRUE(session_.OpenFile(WriteSyncOfThree(folder_), false));
  session_.StartPlayback();
  session_.PressButton(TPlayButton::kSync);  // every channel on its own
  session_.SelectChannel(1);
  session_.PressButton(TPlayButton::kPause);
  session_.PauseAllForDialog();
  for (int channel : {0, 1, 2}) EXPECT_TRUE(session_.FilePlayer(channel)->IsPaused());
  session_.ResumeAfterDialog();
  EXPECT_FALSE(session_.FilePlayer(0)->IsPaused());
  EXPECT_TRUE(session_.FilePlayer(1)->IsPaused());
  EXPECT_EQ(State(1), "Paused");
  EXPECT_FALSE(session_.FilePlayer(2)->IsPaused());

  session_.SelectChannel(0);
  session_.PressButton(TPlayButton::kSync);
  session_.PauseAllForDialog();
  session_.ResumeAfterDialog();
  EXPECT_FALSE(session_.FilePlayer(0)->IsPaused());
  EXPECT_TRUE(session_.FilePlayer(1)->IsPaused());
  EXPECT_TRUE(session_.FilePlayer(2)->IsPaused());
}

// The cursor follows the selected channel's frames; the main thread hears
// only the newest time, and nothing a seek made stale; the window is fitted
// once, to the first picture.
TEST_F(SessionPlay, QueuedEventsKeepOnlyTheNewest) {
  OverrideSeparators('/', ':');
  int wakes = 0;
  session_.SetWake([&wakes] { ++wakes; });
  ASSERT_TRUE(session_.OpenFile(WriteClipFile(folder_, "one.clip", TClipPlan{"Gate", kClipStart, 30}), false));
  session_.StartPlayback();
  events_.Take();
  Run(10);
  EXPECT_EQ(wakes, 1);
  session_.DeliverEvents();
  auto lines = events_.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "fit 0 4x4");
  EXPECT_EQ(lines[1].rfind("cursor 0 Time: ", 0), 0u) << lines[1];
  Run(3);
  session_.Seek(FrameStamp(kClipStart, 20));
  session_.DeliverEvents();
  EXPECT_TRUE(events_.Take().empty());
  Run(3);
  session_.DeliverEvents();
  EXPECT_EQ(events_.Count("fit"), 0);
  EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace ospry
