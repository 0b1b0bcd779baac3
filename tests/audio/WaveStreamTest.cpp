// Wave output, volume and the sound clock of the render throttle against a private PulseAudio daemon (run-with-pulse.sh)
// whose null sink is captured from its monitor. Without the daemon only the
// no-server cases run.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer/playback/U_FrameBuffer.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/playback/U_WaveStream.h"
#include "viewer/playback/U_WaveVolume.h"

namespace ospry {
namespace {

using namespace std::chrono_literals;

constexpr int kSinkRate = 44100;  // the null sink's format: 16-bit stereo
const char* const kNoServer = "unix:/nonexistent/ospry/native";

const char* Monitor() { return std::getenv("OSPRY_TEST_PULSE_MONITOR"); }

#define NEED_SERVER() \
  if (!Monitor()) GTEST_SKIP() << "needs the private sound server of run-with-pulse.sh"

// Records the left channel of the null sink's monitor on a thread of its own
// while it lives.
class TMonitorCapture {
public:
  TMonitorCapture() {
    pa_sample_spec settings{PA_SAMPLE_S16LE, kSinkRate, 2};
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(kSinkRate / 100 * 4)};
    int error = 0;
    first_ = std::chrono::steady_clock::now();
    simple_ = pa_simple_new(nullptr, "ospry-tests", PA_STREAM_RECORD, Monitor(), "capture", &settings,
                            nullptr, &attr, &error);
    if (!simple_) return;
    thread_ = std::thread([this] {
      std::int16_t chunk[441 * 2];
      while (!stop_.load()) {
        if (pa_simple_read(simple_, chunk, sizeof chunk, nullptr) < 0) break;
        std::lock_guard<std::mutex> guard(lock_);
        for (int i = 0; i < 441; ++i) left_.push_back(chunk[2 * i]);
      }
    });
    // The monitor delivers only what the sink renders after the capture
    // stream is flowing; wait for 100 ms of it before anything plays.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (left_.size() >= kSinkRate / 10) break;
        if (left_.empty()) first_ = std::chrono::steady_clock::now();  // still waiting
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  bool Running() const { return simple_ != nullptr; }

  // Keeps capturing until done(samples so far) or timeout, then stops. The
  // sink renders in blocks of its current latency, so the monitor may deliver
  // in bursts with long gaps: tests wait for what they expect to see instead
  // of a fixed time.
  std::vector<std::int16_t> StopWhen(
      const std::function<bool(const std::vector<std::int16_t>&)>& done,
      std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (thread_.joinable() && std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (done(left_)) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    Stop();
    std::lock_guard<std::mutex> guard(lock_);
    return left_;
  }

  // Captures for as long as the monitor needs to deliver sound of the
  // time up to now plus margin, counted from the first sound captured.
  std::vector<std::int16_t> StopAfterNow(std::chrono::milliseconds margin = 300ms) {
    const auto elapsed = std::chrono::steady_clock::now() - first_;
    const auto wanted = static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed + margin).count() *
        kSinkRate / 1000);
    return StopWhen([wanted](const std::vector<std::int16_t>& s) { return s.size() >= wanted; });
  }

  ~TMonitorCapture() { Stop(); }

private:
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (simple_) {
      pa_simple_free(simple_);
      simple_ = nullptr;
    }
  }

  std::chrono::steady_clock::time_point first_;  // when the first sound came
  pa_simple* simple_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::int16_t> left_;  // guarded by lock_
};

// A block of constant level, sampleCount frames of channels samples each.
std::vector<std::uint8_t> Block(std::int16_t level, int frames, int channels) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * channels * 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = static_cast<std::uint8_t>(level & 0xFF);
    bytes[i + 1] = static_cast<std::uint8_t>((level >> 8) & 0xFF);
  }
  return bytes;
}

struct TRun {
  int level;
  int frames;
};

// The stretches of steady non-silent sound in a capture, in order. Samples
// within 3 % of the stretch's first sample belong to it; stretches shorter
// than minFrames (resampler edges) are left out.
std::vector<TRun> Runs(const std::vector<std::int16_t>& samples, int minFrames = 64) {
  std::vector<TRun> runs;
  std::size_t i = 0;
  while (i < samples.size()) {
    const int level = samples[i];
    std::size_t j = i + 1;
    while (j < samples.size() && std::abs(samples[j] - level) <= std::abs(level) / 33 + 1) ++j;
    if (level != 0 && static_cast<int>(j - i) >= minFrames) {
      if (!runs.empty() && std::abs(runs.back().level - level) <= std::abs(level) / 33 + 1)
        runs.back().frames += static_cast<int>(j - i);
      else
        runs.push_back({level, static_cast<int>(j - i)});
    }
    i = j;
  }
  return runs;
}

// True once runs stretches of sound have come, followed by 50 ms of silence
// (room for a block that should not have been played).
std::function<bool(const std::vector<std::int16_t>&)> HasRunsThenSilence(std::size_t runs,
                                                                          int minFrames) {
  return [runs, minFrames](const std::vector<std::int16_t>& s) {
    std::size_t silent = 0;
    while (silent < s.size() && s[s.size() - 1 - silent] == 0) ++silent;
    return silent >= kSinkRate / 20 && Runs(s, minFrames).size() >= runs;
  };
}

std::string Describe(const std::vector<TRun>& runs) {
  std::string text;
  for (const auto& r : runs) text += std::to_string(r.level) + " x " + std::to_string(r.frames) + "; ";
  return text;
}

const TWaveFormat kSinkFormat{2, kSinkRate, 16};
constexpr int kBlockFrames = kSinkRate / 50;  // 20 ms

// Blocks come out whole and in order; Close waits until the queue has played
// and leaves the held-back last block unplayed.
TEST(WaveStream, PlaysBlocksInOrderAndCloseHoldsBackTheLast) {
  NEED_SERVER();
  TMonitorCapture capture;
  ASSERT_TRUE(capture.Running());
  TWaveStream stream;
  ASSERT_TRUE(stream.Open(kSinkFormat));
  EXPECT_TRUE(stream.IsOpen());
  for (int k = 1; k <= 5; ++k) {
    const auto block = Block(static_cast<std::int16_t>(1000 * k), kBlockFrames, 2);
    stream.Write(block.data(), static_cast<std::int32_t>(block.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  stream.Close();
  // Four blocks of 20 ms were still queued: Close cannot return before they
  // have played.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  EXPECT_FALSE(stream.IsOpen());

  const auto runs = Runs(capture.StopWhen(HasRunsThenSilence(4, 64)));
  ASSERT_EQ(runs.size(), 4u) << Describe(runs);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(runs[k].level, 1000 * (k + 1)) << Describe(runs);
    EXPECT_EQ(runs[k].frames, kBlockFrames) << Describe(runs);
  }
}

// With the one-write lag a single block is never handed to the server.
TEST(WaveStream, FirstBlockWaitsForTheSecond) {
  NEED_SERVER();
  TMonitorCapture capture;
  ASSERT_TRUE(capture.Running());
  TWaveStream stream;
  ASSERT_TRUE(stream.Open(kSinkFormat));
  const auto block = Block(4000, kBlockFrames, 2);
  stream.Write(block.data(), static_cast<std::int32_t>(block.size()));
  std::this_thread::sleep_for(100ms);
  stream.Close();
  EXPECT_TRUE(Runs(capture.StopAfterNow(), 1).empty());
}

// Blocks of 128 ms written as a decoder delivers them, in real time: the
// stream never runs dry after it started (each write hands the server the
// block before it, so a prebuffer shorter than a block emptied before the
// next one came).
TEST(WaveStream, LongBlocksInRealTimePlayWithoutDropOuts) {
  NEED_SERVER();
  TWaveStream stream;
  ASSERT_TRUE(stream.Open(TWaveFormat{1, 8000, 16}));
  const int blockFrames = 8000 * 128 / 1000;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < 16; ++k) {
    std::this_thread::sleep_until(start + k * 128ms);
    const auto block = Block(static_cast<std::int16_t>(500 + k), blockFrames, 1);
    stream.Write(block.data(), static_cast<std::int32_t>(block.size()));
  }
  EXPECT_EQ(stream.Underflows(), 0);
  stream.Close();
}

// Opening again with another format closes (playing out what was queued) and
// reopens; a ring's worth of writes of changing sizes keeps the order.
TEST(WaveStream, FormatChangeReopensAndKeepsOrder) {
  NEED_SERVER();
  TMonitorCapture capture;
  ASSERT_TRUE(capture.Running());
  TWaveStream stream;
  ASSERT_TRUE(stream.Open(kSinkFormat));
  for (std::int16_t level : {1000, 2000}) {
    const auto block = Block(level, kBlockFrames, 2);
    stream.Write(block.data(), static_cast<std::int32_t>(block.size()));
  }
  const TWaveFormat mono{1, kSinkRate / 2, 16};
  ASSERT_TRUE(stream.Open(mono));
  EXPECT_TRUE(stream.IsOpen());
  // 34 blocks wrap the ring of 32; sizes alternate so buffers are replaced.
  for (int k = 0; k < 34; ++k) {
    const int frames = (k % 2 ? 200 : 300);
    const auto block = Block(static_cast<std::int16_t>(k % 2 ? -3000 : 3000), frames, 1);
    stream.Write(block.data(), static_cast<std::int32_t>(block.size()));
  }
  stream.Close();
  const auto runs = Runs(capture.StopWhen(HasRunsThenSilence(34, 16)), 16);
  // 1000, then the 33 queued mono blocks of alternating sign (the 34th is
  // held back); 2000 was held back when the format changed.
  ASSERT_EQ(runs.size(), 34u) << Describe(runs);
  EXPECT_EQ(runs[0].level, 1000);
  for (std::size_t k = 1; k < runs.size(); ++k) {
    const int expected = (k - 1) % 2 ? -3000 : 3000;
    EXPECT_NEAR(runs[k].level, expected, 90) << "run " << k << ": " << Describe(runs);
  }
}

// CloseNow drops a second of queued sound and returns without waiting for
// it; Close would play it out first.
TEST(WaveStream, CloseNowDropsTheQueueAtOnce) {
  NEED_SERVER();
  TMonitorCapture capture;
  ASSERT_TRUE(capture.Running());
  TWaveStream stream;
  ASSERT_TRUE(stream.Open(kSinkFormat));
  for (int k = 0; k < 50; ++k) {
    const auto block = Block(2500, kBlockFrames, 2);
    stream.Write(block.data(), static_cast<std::int32_t>(block.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  stream.CloseNow();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(stream.IsOpen());
  std::size_t heard = 0;
  for (const auto& run : Runs(capture.StopAfterNow(600ms))) heard += static_cast<std::size_t>(run.frames);
  EXPECT_LT(heard, static_cast<std::size_t>(kSinkRate / 2)) << "most of the queued second was played";
}

// Pictures keep to the sound heard. A player whose clock runs 2 % fast
// hands a render throttle 25 pictures and about 8 blocks of 128 ms sound a
// second (as a decoder delivers them); the sound output plays at its own
// rate and starts late by its prebuffer. After the first seconds the
// picture on screen is the one whose time the sound has reached (within a
// picture's length and the render thread's wake-up), and the sound never
// ran dry.
TEST(SoundSync, PicturesFollowTheSoundHeard) {
  NEED_SERVER();
  TWaveStream* stream = nullptr;  // owned by the throttle
  TRenderThrottle throttle(TRendererFactory{}, [&stream]() -> std::unique_ptr<IWaveOutput> {
    auto made = std::make_unique<TWaveStream>();
    stream = made.get();
    return made;
  });
  ASSERT_NE(stream, nullptr);
  throttle.SetSpeed(1.0);

  constexpr int kRate = 8000;
  constexpr int kBlockMs = 128;
  constexpr int kPictureMs = 40;
  constexpr double kPlayerRate = 1.02;
  const TDateTime base = 46000.5;
  const auto sound = Block(700, kRate * kBlockMs / 1000, 1);
  TFrameInfo soundInfo{};
  soundInfo.IsAudio = true;
  soundInfo.DataSize = static_cast<std::int32_t>(sound.size());
  soundInfo.AudioFormat = {true, kRate, 1, kRate * 16};
  TFrameInfo pictureInfo{};
  pictureInfo.Width = 16;
  pictureInfo.Height = 16;
  pictureInfo.Window = 1;
  pictureInfo.DataSize = static_cast<std::int32_t>(PackedYv12Bytes(16, 16));
  const std::vector<std::uint8_t> picture(static_cast<std::size_t>(pictureInfo.DataSize), 128);

  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread player([&] {
    int nextPictureMs = 0;
    int nextSoundMs = 0;
    while (!stop.load()) {
      const bool soundFirst = nextSoundMs <= nextPictureMs;
      const int stampMs = soundFirst ? nextSoundMs : nextPictureMs;
      std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                static_cast<std::int64_t>(stampMs * 1000 / kPlayerRate)));
      TFrameInfo info = soundFirst ? soundInfo : pictureInfo;
      info.Stamp = base + MillisecondsToDays(stampMs);
      throttle.Push(info, soundFirst ? sound.data() : picture.data());
      (soundFirst ? nextSoundMs : nextPictureMs) += soundFirst ? kBlockMs : kPictureMs;
    }
  });

  std::this_thread::sleep_until(start + 2s);
  // The sound written since the output opened began at stamp 0 without
  // gaps: the played position is the stamp heard.
  int samples = 0;
  int within = 0;
  double worstMs = 0;
  while (std::chrono::steady_clock::now() < start + 4s) {
    double playedMs = 0;
    bool playing = false;
    const TDateTime shown = throttle.ShownStamp();
    if (stream->PlayedMs(playedMs, playing) && playing && shown != kNoTime) {
      const double aheadMs = playedMs - (shown - base) * kMsPerDay;
      ++samples;
      if (aheadMs > -10 && aheadMs < kPictureMs + 30) ++within;
      if (std::abs(aheadMs) > std::abs(worstMs)) worstMs = aheadMs;
    }
    std::this_thread::sleep_for(20ms);
  }
  const int underflows = stream->Underflows();
  stop = true;
  player.join();
  ASSERT_GT(samples, 50);
  // A thread that loses the processor for a moment may miss a few samples.
  EXPECT_GE(within, samples * 9 / 10) << "sound ahead of the picture by up to " << worstMs << " ms";
  EXPECT_EQ(underflows, 0);
}

TEST(WaveStream, RefusedFormatsAndMissingServerGiveClosedStream) {
  struct TCase {
    const char* what;
    TWaveFormat format;
    bool needsNoServer;
  };
  const TCase cases[] = {
      {"no server", kSinkFormat, true},
      {"24-bit samples", {2, kSinkRate, 24}, false},
      {"no channels", {0, kSinkRate, 16}, false},
      {"too many channels", {64, kSinkRate, 16}, false},
      {"no sample rate", {2, 0, 16}, false},
  };
  for (const auto& c : cases) {
    TWaveStream stream(c.needsNoServer ? kNoServer : "");
    EXPECT_FALSE(stream.Open(c.format)) << c.what;
    EXPECT_FALSE(stream.IsOpen()) << c.what;
    const auto block = Block(1000, kBlockFrames, 2);
    stream.Write(block.data(), static_cast<std::int32_t>(block.size()));
    stream.Write(block.data(), static_cast<std::int32_t>(block.size()));
    stream.Close();
  }
}

TEST(WaveVolume, WithoutServerReadsFullLeftAndCannotSet) {
  EXPECT_EQ(GetWaveVolume(kNoServer), 0x0000FFFFu);
  EXPECT_FALSE(SetWaveVolume(0x80008000u, kNoServer));
}

TEST(WaveVolume, SetsAndReadsEachChannel) {
  NEED_SERVER();
  const std::uint32_t before = GetWaveVolume();
  const std::uint32_t values[] = {0x1000C000u, 0xFFFFFFFFu, 0x00000000u, 0x80007FFFu};
  for (std::uint32_t v : values) {
    ASSERT_TRUE(SetWaveVolume(v)) << std::hex << v;
    EXPECT_EQ(GetWaveVolume(), v) << std::hex << v;
  }
  SetWaveVolume(before);
}

}  // namespace
}  // namespace ospry
