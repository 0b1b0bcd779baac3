// The main thread's calls into the engine never wait long for the engine's
// threads, whatever they do: fast forward, fast backward and backward play,
// with every channel in sync and decoders that take their time. Each call is
// timed; a call that waits for a lock held across a decode or a group read
// takes as long as that work.
//
// Timing on a shared machine: a thread can lose the processor for a while
// without waiting for any lock, so a few calls over the bound are allowed
// (a lock held across slow work shows in most rounds, not in a few). The
// bound is OSPRY_MAX_ENGINE_WAIT_MS, else 20 ms (200 ms in sanitizer builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/playback/RecordingOutputs.h"
#include "tests/session/SessionFixtures.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/playback/U_RenderThrottle.h"

namespace ospry {
namespace {

using namespace testing;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kDefaultBoundMs = 200;
#else
constexpr double kDefaultBoundMs = 20;
#endif

double BoundMs() {
  const char* text = std::getenv("OSPRY_MAX_ENGINE_WAIT_MS");
  if (text == nullptr || *text == '\0') return kDefaultBoundMs;
  const double value = std::atof(text);
  return value > 0 ? value : kDefaultBoundMs;
}

// A stamp decoder that takes decodeMs for every frame, as a large picture does.
class TSlowDecoder final : public TDecodeBase {
public:
  TSlowDecoder(TWindowHandle window, std::unique_ptr<TDecodeBase> inner, int decodeMs)
      : TDecodeBase(window), inner_(std::move(inner)), decodeMs_(decodeMs) {}
  void Open(const TFrameHeader& header, const std::uint8_t* payload) override { inner_->Open(header, payload); }
  int Decode(const TFrameHeader& header, const std::uint8_t* payload) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(decodeMs_));
    return inner_->Decode(header, payload);
  }
  void Close() override { inner_->Close(); }
  void SetOnFrame(TDecodedFrameEvent callback) override { inner_->SetOnFrame(std::move(callback)); }

private:
  std::unique_ptr<TDecodeBase> inner_;
  const int decodeMs_;
};

// A sound output with a second of sound queued: playing it out takes that
// long, dropping it does not.
class TQueuedSoundOutput final : public IWaveOutput {
public:
  bool Open(const TWaveFormat&) override { return true; }
  void Write(const std::uint8_t*, std::int32_t) override {}
  void Close() override { std::this_thread::sleep_for(1s); }
  void CloseNow() override {}
  bool IsOpen() const override { return true; }
};

class SessionProbe : public ::testing::TestWithParam<double> {};

TEST_P(SessionProbe, MainThreadCallsNeverWaitForTheEngine) {
  const double speed = GetParam();
  TSessionFolder folder;
  TSessionOptions options;
  const TDecoderFactory stamps = StampDecoders();
  options.Decoders = [stamps](std::uint8_t kind, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    auto inner = stamps(kind, window);
    if (!inner) return nullptr;
    return std::make_unique<TSlowDecoder>(window, std::move(inner), 30);
  };
  options.ExtractFolder = folder.File("");
  TPlaySession session(options);
  auto draws = std::make_shared<TDrawLog>();
  session.SetOutputFactory([draws](int) {
    TChannelOutputs outputs;
    outputs.Renderer = RecordingRendererFactory(draws);
    outputs.Wave = [] { return std::make_unique<TQueuedSoundOutput>(); };
    return outputs;
  });
  const int frames = 600;
  ASSERT_TRUE(session.OpenFile(WriteSyncOfThree(folder, frames), false));
  ASSERT_TRUE(session.StartPlayback(speed, kNoTime));
  ASSERT_TRUE(session.SyncPlay());

  const double boundMs = BoundMs();
  double worstMs = 0;
  int over = 0;
  int calls = 0;
  auto timed = [&](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worstMs = std::max(worstMs, ms);
    if (ms > boundMs) ++over;
    ++calls;
  };
  TFilePlayer* player = session.FilePlayer(0);
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < end && !session.ChannelEnded(0)) {
    timed([&] { (void)player->GetPosition(); });
    timed([&] { (void)player->IsPaused(); });
    timed([&] { (void)session.Channel(1); });
    TFrameInfo info;
    timed([&] { (void)session.PictureInfo(0, info); });
    TFrameHeader header;
    timed([&] { (void)session.LastVideoHeader(2, header); });
    timed([&] { session.DeliverEvents(); });
    for (int channel : {0, 1, 2}) timed([&] { (void)session.Throttle(channel)->PendingCount(); });
    std::this_thread::sleep_for(2ms);
  }
  timed([&] { session.PressButton(TPlayButton::kPause); });
  timed([&] { session.PressButton(TPlayButton::kStop); });
  // Closing drops the sound still queued instead of waiting for it (three
  // outputs of a second each: no allowance for a lost processor covers it).
  const auto closeStart = std::chrono::steady_clock::now();
  session.CloseFile();
  const double closeMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closeStart).count();
  EXPECT_LT(closeMs, 500) << "closing waited for the queued sound";
  RecordProperty("WorstWaitMs", std::to_string(worstMs));
  std::printf("speed %g: %d calls, worst %.1f ms, %d over %.0f ms\n", speed, calls, worstMs, over, boundMs);
  EXPECT_GT(draws->Count(), 0u);
  EXPECT_LE(over, 3) << "worst call took " << worstMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(Speeds, SessionProbe, ::testing::Values(16.0, -4.0, -1.0));

}  // namespace
}  // namespace ospry
