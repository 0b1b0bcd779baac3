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

// Six seconds of H.264 pictures and mu-law sound in one clip.
std::string WriteClipWithSound(const TSessionFolder& folder) {
  media::TVideoSettings video;
  video.Width = 176;
  video.Height = 144;
  video.Frames = 150;
  video.GopSize = 25;
  media::TAudioSettings audio;
  audio.Seconds = 6.0;
  const std::string path = folder.File("sound.clip");
  writer::TFileOutput out;
  out.Create(path);
  writer::TContainerWriter container(out, false);
  media::AddEncodedClip(container, kClipStart, kVideoKind, test::VideoPackets(video), kMulawKind,
                        test::AudioPackets(audio));
  const auto header = EncodeAudioHeader({kMulawKind, 1, audio.BitRate, audio.SampleRate});
  container.AddHeader(kMulawKind, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  container.Finish();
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

}  // namespace
}  // namespace ospry
