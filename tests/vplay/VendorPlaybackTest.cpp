// Kind-2 clips through the whole engine as the viewer plays them: the
// playback session with TDecodeVendor over the real libVPlay.so, one render
// throttle per channel drawing into a recording renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/playback/RecordingOutputs.h"
#include "tests/vplay/VPlayLibrary.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/vendor/VendorClip.h"
#include "tools/writer/vendor/VendorMedia.h"
#include "viewer/decoding/U_DecodeVendor.h"
#include "viewer/decoding/U_DecoderRouter.h"
#include "viewer/session/U_PlaySession.h"

namespace ospry {
namespace {

using test::WaitUntil;
using namespace std::chrono_literals;

const TDateTime kStart = EncodeDateTime({2026, 12, 11, 9, 30, 0, 0});

struct TClipFile {
  std::string path;
  TTimeSegments clips;  // first and last frame stamp of each clip
};

// A kind-2 clip container written by the vendor muxer: one clip per entry of
// clipFrames, each one group opened by a key frame, 25 frames per second
// from start.
TClipFile WriteClip(const std::string& name, const std::vector<std::int32_t>& clipFrames,
                    TDateTime start = kStart) {
  writer::TVendorMediaOptions options;
  options.frameCount = 0;
  for (std::int32_t count : clipFrames) options.frameCount += count;
  options.keyInterval = clipFrames.front();
  const writer::TVendorStream stream = writer::MakeVendorStream(options);
  if (stream.frames.size() != static_cast<std::size_t>(options.frameCount)) return {};
  TClipFile clip;
  clip.path = test::TempPath(name);
  writer::TFileOutput out;
  if (!out.Create(clip.path)) return {};
  writer::TContainerWriter container(out, false);
  if (!writer::AddVendorClips(container, stream, start, clipFrames)) return {};
  container.AddDvrInfo(TDvrInfo{});
  if (!container.Finish() || !out.Close()) return {};
  std::size_t first = 0;
  for (std::int32_t count : clipFrames) {
    const std::size_t last = first + static_cast<std::size_t>(count) - 1;
    clip.clips.push_back({start + MillisecondsToDays(static_cast<double>(stream.frames[first].stampMs)),
                          start + MillisecondsToDays(static_cast<double>(stream.frames[last].stampMs))});
    first = last + 1;
  }
  return clip;
}

// A multi-clip file of the clips, played side by side in sync.
std::string WriteSyncFile(const std::string& name, const std::vector<TDateTime>& starts, std::int32_t frames) {
  writer::TVendorMediaOptions options;
  options.frameCount = frames;
  options.keyInterval = frames;
  const writer::TVendorStream stream = writer::MakeVendorStream(options);
  const std::string path = test::TempPath(name);
  writer::TFileOutput out;
  if (!out.Create(path)) return {};
  writer::TMultiClipWriter multi(out);
  for (TDateTime start : starts) {
    writer::TContainerWriter container(out, false);
    if (!writer::AddVendorClips(container, stream, start, {frames})) return {};
    container.AddDvrInfo(TDvrInfo{});
    if (!container.Finish()) return {};
    multi.AddClip(TDvrInfo{}, out.Position());
  }
  multi.SetMode(kModeSyncPlay);
  if (!multi.Finish() || !out.Close()) return {};
  return path;
}

// The viewer's playback session over a kind-2 file, the vendor decoder on
// the real library; each channel draws into a recording renderer. Pictures
// are tagged (through the frame type, which drawing ignores) so that the
// recorded draws tell their stamps.
class TVendorViewer {
public:
  explicit TVendorViewer(const std::string& path) : session_(Options()) {
    for (auto& channel : channels_) channel.draws = std::make_shared<testing::TDrawLog>();
    session_.SetOutputFactory([this](int channel) {
      TChannelOutputs outputs;
      if (channel < kChannels) outputs.Renderer = testing::RecordingRendererFactory(channels_[channel].draws);
      return outputs;
    });
    session_.SetPictureObserver([this](int channel, TFrameInfo& info) {
      if (channel >= kChannels) return;
      std::lock_guard<std::mutex> guard(lock_);
      info.FrameType = static_cast<std::int32_t>(stamps_.size());
      stamps_.push_back(info.Stamp);
      ++channels_[channel].decoded;
    });
    valid_ = session_.OpenFile(path, false);
  }

  // Starts play at speed, from the clips' start or (fromEnd) their end,
  // then seeks to time unless it is kNoTime.
  void PlayFrom(TDateTime time, double speed, bool fromEnd = false) {
    ASSERT_TRUE(session_.StartPlayback(speed, fromEnd ? kNoTime : time));
    if (fromEnd && time != kNoTime) session_.Seek(time);
  }
  TPlaySession& Session() { return session_; }
  void EndPlayer() { session_.CloseFile(); }
  std::vector<TDateTime> Stamps(std::size_t channel) {
    const auto draws = channels_[channel].draws->Draws();
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TDateTime> stamps;
    for (const auto& draw : draws) stamps.push_back(stamps_.at(static_cast<std::size_t>(draw.FrameType)));
    return stamps;
  }
  int Decoded(std::size_t channel) const { return channels_[channel].decoded; }
  bool IsValid() const { return valid_; }

private:
  static constexpr int kChannels = 2;
  static TSessionOptions Options() {
    TSessionOptions options;
    options.Decoders =
        StandardDecoderFactory([](std::uint8_t, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
          return std::make_unique<TDecodeVendor>(window, SystemClock(), VPLAY_LIBRARY_PATH);
        });
    options.ExtractFolder = test::TempPath("");
    return options;
  }
  struct TChannel {
    std::shared_ptr<testing::TDrawLog> draws;
    std::atomic<int> decoded{0};
  };

  std::array<TChannel, kChannels> channels_;
  std::mutex lock_;
  std::vector<TDateTime> stamps_;  // guarded by lock_: by tag
  bool valid_ = false;
  TPlaySession session_;  // destroyed first: its threads call the observers
};

// However backward play starts, the decoder gets the stream header, also when
// a seek moves past it before it was read.
TEST(VendorPlayback, PlaysBackwardAcrossAClipBoundary) {
  const TClipFile clip = WriteClip("backward.clip", {12, 12, 6});
  ASSERT_EQ(clip.clips.size(), 3u);
  struct TCase {
    const char* name;
    bool fromEnd;
    bool seek;  // to the last frame
  };
  for (const TCase& c : {TCase{"seek from the start", false, true}, TCase{"from the end", true, false},
                         TCase{"seek from the end", true, true}}) {
    SCOPED_TRACE(c.name);
    TVendorViewer viewer(clip.path);
    ASSERT_TRUE(viewer.IsValid());
    viewer.PlayFrom(c.seek ? clip.clips.back().End : kNoTime, -1.0, c.fromEnd);
    // Down to the very first picture: the last run is finished at the clip end.
    const TDateTime first = clip.clips[0].Start;
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto stamps = viewer.Stamps(0);
          return !stamps.empty() && stamps.back() <= first;
        },
        10s))
        << viewer.Decoded(0) << " decoded, " << viewer.Stamps(0).size() << " drawn";
    viewer.EndPlayer();
    const std::vector<TDateTime> stamps = viewer.Stamps(0);
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_LT(stamps[i], stamps[i - 1]) << "picture " << i;
    // Switching to backward play discards the first run (around the last
    // frame); every picture of the two clips before the last is shown.
    const TDateTime oneMs = MillisecondsToDays(1);
    const auto inClip = [&](const TTimeSegment& range) {
      return std::count_if(stamps.begin(), stamps.end(),
                           [&](TDateTime s) { return s > range.Start - oneMs && s < range.End + oneMs; });
    };
    EXPECT_EQ(inClip(clip.clips[1]), 12);
    EXPECT_EQ(inClip(clip.clips[0]), 12);
  }
}

// A group goes out while the one after it is shown. The render throttle
// drops the first run of backward play (the one around where it started), so
// the first pictures come one group's time (2 s here) after the start, not
// two.
TEST(VendorPlayback, BackwardPlayShowsAGroupWhileTheNextIsDecoded) {
  const TClipFile clip = WriteClip("backward-groups.clip", {50, 50, 50});
  ASSERT_EQ(clip.clips.size(), 3u);
  TVendorViewer viewer(clip.path);
  const auto start = std::chrono::steady_clock::now();
  viewer.PlayFrom(kNoTime, -1.0, true);
  ASSERT_TRUE(WaitUntil([&] { return !viewer.Stamps(0).empty(); }, 10s));
  const auto firstPicture = std::chrono::steady_clock::now() - start;
  EXPECT_LT(firstPicture, 3000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(firstPicture).count()
                                  << " ms";
}

// The end of the player (closing the file) does not wait for the rest of a
// backward group to go through the decoder.
TEST(VendorPlayback, EndingThePlayerMidRunReturnsPromptly) {
  const TClipFile clip = WriteClip("backward-long.clip", {100, 100});
  ASSERT_EQ(clip.clips.size(), 2u);
  TVendorViewer viewer(clip.path);
  viewer.PlayFrom(clip.clips.back().End, -1.0);
  ASSERT_TRUE(WaitUntil([&] { return viewer.Decoded(0) > 0; }, 10s)) << "no picture decoded";
  const auto before = std::chrono::steady_clock::now();
  viewer.Session().PressButton(TPlayButton::kStop);
  viewer.EndPlayer();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// In synchronised play every channel's decoder gets its stream header, also
// when a seek or the secondary's 10-second rule moves past it.
TEST(VendorPlayback, SecondaryChannelDecodesInSynchronisedPlay) {
  struct TCase {
    const char* name;
    double secondaryLeadMs;  // the secondary's clip starts this much earlier
    bool seek;               // to the middle of the master's clip
  };
  for (const TCase& c : {TCase{"seek before the first frame", 0, true},
                         TCase{"secondary 20 s away", 20000, false}}) {
    SCOPED_TRACE(c.name);
    TVendorViewer viewer(
        WriteSyncFile("sync.clip", {kStart, kStart - MillisecondsToDays(c.secondaryLeadMs)}, 25));
    ASSERT_TRUE(viewer.IsValid());
    viewer.PlayFrom(c.seek ? kStart + MillisecondsToDays(500) : kNoTime, 1.0);
    EXPECT_TRUE(WaitUntil([&] { return viewer.Decoded(0) > 0 && viewer.Decoded(1) > 0; }, 5s))
        << viewer.Decoded(0) << " and " << viewer.Decoded(1) << " decoded";
  }
}

}  // namespace
}  // namespace ospry
