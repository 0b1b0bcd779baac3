// The session with the real sound output, against the private sound server
// of run-with-pulse.sh: a clip's sound, decoded by the real decoders, is heard
// from its start without drop-outs, the pictures keep with it, and a pause
// stops both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/decoding/TestMedia.h"
#include "tests/session/SessionFixtures.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaClip.h"
#include "viewer/decoding/U_DecodeMPEG_Audio.h"
#include "viewer/playback/U_WaveStream.h"

namespace ospry {
namespace {

using namespace std::chrono_literals;
using testing::kClipStart;
using testing::TSessionFolder;
using TSteady = std::chrono::steady_clock;

constexpr std::uint8_t kVideoKind = 3;  // H.264
constexpr std::uint8_t kMulawKind = 17;

// The stamp of the picture on screen: the session's picture observer numbers
// each picture in its frame type, and the renderer notes the number drawn.
class TShownPictures {
public:
  void Observe(TFrameInfo& info) {
    std::lock_guard<std::mutex> guard(lock_);
    info.FrameType = static_cast<std::int32_t>(stamps_.size());
    stamps_.push_back(info.Stamp);
  }
  void Drawn(int number) {
    std::lock_guard<std::mutex> guard(lock_);
    shown_ = stamps_.at(static_cast<std::size_t>(number));
  }
  TDateTime Shown() {
    std::lock_guard<std::mutex> guard(lock_);
    return shown_;
  }

private:
  std::mutex lock_;
  std::vector<TDateTime> stamps_;  // guarded by lock_
  TDateTime shown_ = kNoTime;      // guarded by lock_
};

class TShownRenderer final : public IYuvRenderer {
public:
  explicit TShownRenderer(TShownPictures& shown) : shown_(shown) {}
  void DrawFrame(const std::uint8_t*, int, int, int frameType, TWindowHandle) override { shown_.Drawn(frameType); }
  void Repaint() override {}

private:
  TShownPictures& shown_;
};

// Six seconds of H.264 pictures from kClipStart, with mu-law sound or without,
// as a clip of the container.
void AddClip(writer::TContainerWriter& container, bool withSound, const std::string& channelName) {
  media::TVideoSettings video;
  video.Width = 176;
  video.Height = 144;
  video.Frames = 150;
  video.GopSize = 25;
  media::TAudioSettings audio;
  audio.Seconds = 6.0;
  const std::vector<media::TEncodedPacket> noSound;
  const TDateTime end = media::AddEncodedClip(container, kClipStart, kVideoKind, test::VideoPackets(video),
                                              withSound ? kMulawKind : 0, withSound ? test::AudioPackets(audio) : noSound);
  if (withSound) {
    const auto header = EncodeAudioHeader({kMulawKind, 1, audio.BitRate, audio.SampleRate});
    container.AddHeader(kMulawKind, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  }
  TDvrInfo info;
  info.DvrName = "Recorder";
  info.ChannelName = channelName;
  info.StartTime = kClipStart;
  info.EndTime = end;
  container.AddDvrInfo(info);
}

std::string WriteClipWithSound(const TSessionFolder& folder) {
  const std::string path = folder.File("sound.clip");
  writer::TFileOutput out;
  out.Create(path);
  writer::TContainerWriter container(out, false);
  AddClip(container, true, "Gate");
  container.Finish();
  out.Close();
  return path;
}

// Gate with sound and Yard without, for synchronised play.
std::string WriteSyncWithSound(const TSessionFolder& folder) {
  const std::string path = folder.File("sync-sound.clip");
  writer::TFileOutput out;
  out.Create(path);
  writer::TMultiClipWriter multi(out);
  for (const bool withSound : {true, false}) {
    writer::TContainerWriter container(out, false);
    const std::string name = withSound ? "Gate" : "Yard";
    AddClip(container, withSound, name);
    container.Finish();
    TDvrInfo info;
    info.ChannelName = name;
    multi.AddClip(info, out.Position());
  }
  multi.SetMode(kModeSyncPlay);
  multi.Finish();
  out.Close();
  return path;
}

TEST(SessionSound, TheClipsSoundIsHeardWithItsPicturesAndAPauseSilencesIt) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the private sound server of run-with-pulse.sh";
  TSessionFolder folder;
  const std::string path = WriteClipWithSound(folder);
  TShownPictures shown;
  TWaveStream* stream = nullptr;  // owned by the channel's throttle
  TPlaySession session;
  session.SetOutputFactory([&](int) {
    TChannelOutputs outputs;
    outputs.Renderer = [&shown] { return std::make_unique<TShownRenderer>(shown); };
    outputs.Wave = [&stream]() -> std::unique_ptr<IWaveOutput> {
      auto made = std::make_unique<TWaveStream>();
      stream = made.get();
      return made;
    };
    return outputs;
  });
  session.SetPictureObserver([&shown](int, TFrameInfo& info) { shown.Observe(info); });
  ASSERT_TRUE(session.OpenFile(path, false));
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(session.SetSound(true));
  session.StartPlayback();
  const auto started = TSteady::now();
  const auto runFor = [&session](std::chrono::milliseconds span, const std::function<void()>& each) {
    const auto until = TSteady::now() + span;
    while (TSteady::now() < until) {
      session.DeliverEvents();
      if (each) each();
      std::this_thread::sleep_for(20ms);
    }
  };

  // Past the start, every 20 ms: how far the sound heard is ahead of the
  // picture on screen. The sound written since the output opened starts
  // with the clip's first block, 20 ms after its first picture.
  runFor(1500ms, {});
  double firstPlayedMs = -1;
  std::vector<double> aheadMs;
  runFor(2500ms, [&] {
    double playedMs = 0;
    bool playing = false;
    const TDateTime onScreen = shown.Shown();
    if (!stream->PlayedMs(playedMs, playing) || !playing || onScreen == kNoTime) return;
    if (firstPlayedMs < 0) firstPlayedMs = playedMs;
    aheadMs.push_back(20 + playedMs - (onScreen - kClipStart) * kMsPerDay);
  });
  const double wallMs = std::chrono::duration<double, std::milli>(TSteady::now() - started).count();
  ASSERT_GT(aheadMs.size(), 80u) << "the sound played";
  double playedMs = 0;
  bool playing = false;
  ASSERT_TRUE(stream->PlayedMs(playedMs, playing));
  EXPECT_GT(playedMs, wallMs - 600) << "heard from the start, at its own pace";
  EXPECT_LT(playedMs, wallMs + 50);
  EXPECT_EQ(stream->Underflows(), 0) << "no drop-out";
  // The picture on screen is the one whose time the sound has reached:
  // within a picture's length and a render thread's wake-up, in nine
  // samples of ten (a thread may lose the processor for a moment).
  const auto within = std::count_if(aheadMs.begin(), aheadMs.end(), [](double ms) { return ms > -15 && ms < 70; });
  EXPECT_GE(within * 10, static_cast<long>(aheadMs.size()) * 9)
      << "sound ahead of the picture by " << *std::min_element(aheadMs.begin(), aheadMs.end()) << " to "
      << *std::max_element(aheadMs.begin(), aheadMs.end()) << " ms";

  // A pause stops the sound and the pictures: a tenth of a second on,
  // nothing plays (an output that reports nothing is closed) and the
  // picture stays.
  const auto soundPlays = [stream] {
    double ms = 0;
    bool now = false;
    return stream->PlayedMs(ms, now) && now;
  };
  session.SetChannelPaused(0, true);
  runFor(100ms, {});
  const TDateTime pausedOn = shown.Shown();
  EXPECT_FALSE(soundPlays());
  runFor(500ms, {});
  EXPECT_FALSE(soundPlays());
  EXPECT_EQ(shown.Shown(), pausedOn);
  session.CloseFile();
}

// Synchronised play with sound: the channel with sound keeps to the sound
// heard, and the channel without keeps to it, so both show the same moment.
TEST(SessionSound, SynchronisedChannelsKeepToTheSoundHeard) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the private sound server of run-with-pulse.sh";
  TSessionFolder folder;
  const std::string path = WriteSyncWithSound(folder);
  TShownPictures shown[2];
  TWaveStream* gateSound = nullptr;  // owned by Gate's throttle
  TPlaySession session;
  session.SetOutputFactory([&](int channel) {
    TChannelOutputs outputs;
    TShownPictures* mine = &shown[channel];
    outputs.Renderer = [mine] { return std::make_unique<TShownRenderer>(*mine); };
    outputs.Wave = [&gateSound, channel]() -> std::unique_ptr<IWaveOutput> {
      auto made = std::make_unique<TWaveStream>();
      if (channel == 0) gateSound = made.get();
      return made;
    };
    return outputs;
  });
  session.SetPictureObserver([&shown](int channel, TFrameInfo& info) { shown[channel].Observe(info); });
  ASSERT_TRUE(session.OpenFile(path, false));
  ASSERT_EQ(session.ChannelCount(), 2);
  ASSERT_TRUE(session.SetSound(true));
  session.StartPlayback();
  ASSERT_TRUE(session.SyncPlay());
  std::vector<double> apartMs;
  const auto until = TSteady::now() + 4s;
  for (int tick = 0; TSteady::now() < until; ++tick) {
    session.DeliverEvents();
    const TDateTime gate = shown[0].Shown();
    const TDateTime yard = shown[1].Shown();
    if (tick >= 75 && gate != kNoTime && yard != kNoTime) apartMs.push_back((gate - yard) * kMsPerDay);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(apartMs.size(), 40u);
  double playedMs = 0;
  bool playing = false;
  ASSERT_TRUE(gateSound->PlayedMs(playedMs, playing));
  EXPECT_GT(playedMs, 3000) << "Gate's sound played";
  // A picture apart at most (a sample taken between the two channels' draws
  // of one moment), in 19 samples of 20.
  const auto together = std::count_if(apartMs.begin(), apartMs.end(), [](double ms) { return std::abs(ms) < 41; });
  EXPECT_GE(together * 20, static_cast<long>(apartMs.size()) * 19)
      << "Gate ahead of Yard by " << *std::min_element(apartMs.begin(), apartMs.end()) << " to "
      << *std::max_element(apartMs.begin(), apartMs.end()) << " ms";
  session.CloseFile();
}

}  // namespace
}  // namespace ospry
