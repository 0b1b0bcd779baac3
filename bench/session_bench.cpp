// Seeks and backward play of 1080p H.264 (25 fps, groups of 50, no B-frames,
// a CCTV-like bit rate) in a clip container, each against its reference
// measured in the same run:
// - ExactSeekRunUp: the picture at the last frame of a group, decoded from
//   its key frame (the snapshot command's still picture: the index, the
//   player's exact seek, decoders with their own threads) against plain
//   libavcodec decoding the same 50 packets with the same threads.
//   "ratio" is ours over plain; the goal is at most 1.1.
// - FirstPicture: from the start of play to the first picture drawn, against
//   plain libavcodec's first picture of the same key frame ("ratio").
// - BackwardPeakMemory: the peak resident memory added by playing the clip
//   backward at -1, against one decoded group of 50 pictures ("ratio"); the
//   pictures drawn are counted too ("drawn" of "pictures"), and the most
//   decoded pictures the render throttle held at once ("peak_held_pictures").
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "bench/PlainDecoder.h"
#include "platform/PrivateFolder.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaClip.h"
#include "tools/writer/media/MediaWriter.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/session/U_PlaySession.h"
#include "viewer/session/U_StillPicture.h"
#include "viewer/sources/U_FileSource.h"

namespace ospry {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kGop = 50;
constexpr int kFrames = 2 * kGop;
constexpr TDateTime kStart = 46000.5;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The packets and the clip file, made once per run in a private folder.
struct TBenchClip {
  TPrivateFolder folder{"ospry-bench-"};
  std::vector<media::TEncodedPacket> packets;
  std::string path;

  explicit TBenchClip(int width = kWidth, int height = kHeight) {
    av_log_set_level(AV_LOG_ERROR);
    media::TVideoSettings settings;
    settings.Width = width;
    settings.Height = height;
    settings.Frames = kFrames;
    settings.GopSize = kGop;
    settings.BitRate = width * height * 3;
    media::EncodeVideo(settings, packets);
    path = folder.FilePath("camera.clip");
    writer::TFileOutput out;
    out.Create(path);
    writer::TContainerWriter container(out, false);
    media::AddEncodedClip(container, kStart, 3, packets);
    container.Finish();
    out.Close();
  }
  TDateTime Stamp(int picture) const { return kStart + MillisecondsToDays(media::kClipFrameMs * picture); }
};

TBenchClip& Clip() {
  static TBenchClip clip;
  return clip;
}

// The same clip at D1 (704 x 576).
TBenchClip& ClipD1() {
  static TBenchClip clip(704, 576);
  return clip;
}

using bench::PlainDecode;

void BM_ExactSeekRunUp(benchmark::State& state) {
  TBenchClip& clip = Clip();
  TFileSource source(0, clip.path, clip.folder.Path());
  double ours = 0, plain = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    TStillPicture still;
    std::string error;
    if (!DecodeStillPicture(source, clip.Stamp(kGop - 1), {}, still, error)) state.SkipWithError(error.c_str());
    const auto decoded = Clock::now();
    benchmark::DoNotOptimize(PlainDecode(clip.packets, kGop, 0));
    const auto reference = Clock::now();
    ours += Seconds(start, decoded);
    plain += Seconds(decoded, reference);
    state.SetIterationTime(Seconds(start, decoded));
  }
  state.counters["plain_ms"] = 1000 * plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_ExactSeekRunUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Notes when the first picture is drawn. Called on the render or player
// thread.
class TFirstPictureRenderer final : public IYuvRenderer {
public:
  struct TShared {
    std::mutex lock;
    std::condition_variable drawn;
    int pictures = 0;  // guarded by lock
  };
  explicit TFirstPictureRenderer(TShared& shared) : shared_(shared) {}
  void DrawFrame(const std::uint8_t*, int, int, int, TWindowHandle) override {
    {
      std::lock_guard<std::mutex> guard(shared_.lock);
      ++shared_.pictures;
    }
    shared_.drawn.notify_all();
  }
  void Repaint() override {}

private:
  TShared& shared_;
};

// Opens the clip in session, drawing through renderers that count into
// shared, with the count at 0.
void OpenCountingPictures(TPlaySession& session, TBenchClip& clip, TFirstPictureRenderer::TShared& shared) {
  session.SetOutputFactory([&shared](int) {
    TChannelOutputs outputs;
    outputs.Renderer = [&shared] { return std::make_unique<TFirstPictureRenderer>(shared); };
    return outputs;
  });
  session.OpenFile(clip.path, false);
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.pictures = 0;
}

void BM_FirstPicture(benchmark::State& state) {
  TBenchClip& clip = Clip();
  TFirstPictureRenderer::TShared shared;
  double ours = 0, plain = 0;
  for (auto _ : state) {
    TSessionOptions options;
    options.ExtractFolder = clip.folder.Path();
    TPlaySession session(options);
    OpenCountingPictures(session, clip, shared);
    const auto start = Clock::now();
    session.StartPlayback();
    {
      std::unique_lock<std::mutex> lock(shared.lock);
      if (!shared.drawn.wait_for(lock, std::chrono::seconds(5), [&] { return shared.pictures > 0; }))
        state.SkipWithError("no picture drawn");
    }
    const auto drawn = Clock::now();
    session.CloseFile();
    const auto referenceStart = Clock::now();
    benchmark::DoNotOptimize(PlainDecode(clip.packets, 1, 0));
    const auto reference = Clock::now();
    ours += Seconds(start, drawn);
    plain += Seconds(referenceStart, reference);
    state.SetIterationTime(Seconds(start, drawn));
  }
  state.counters["plain_ms"] = 1000 * plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_FirstPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Resident memory now and at its peak since the last reset, in bytes.
std::int64_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
  return 0;
}

// Argument: the picture height, 1080 or 576 (D1). Run each size on its own
// (--benchmark_filter): memory one run freed stays resident and would hide
// what the next one adds.
void BM_BackwardPeakMemory(benchmark::State& state) {
  const bool d1 = state.range(0) == 576;
  TBenchClip& clip = d1 ? ClipD1() : Clip();
  TFirstPictureRenderer::TShared shared;
  const double groupBytes = static_cast<double>(kGop) * PackedYv12Bytes(d1 ? 704 : kWidth, d1 ? 576 : kHeight);
  double added = 0;
  int held = 0;
  for (auto _ : state) {
    TSessionOptions options;
    options.ExtractFolder = clip.folder.Path();
    TPlaySession session(options);
    OpenCountingPictures(session, clip, shared);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const std::int64_t before = StatusBytes("VmRSS");
    session.StartPlayback(-1, kNoTime);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && !(session.ChannelEnded(0) && session.Throttle(0)->PendingCount() == 0))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    added = static_cast<double>(StatusBytes("VmHWM") - before);
    held = session.Throttle(0)->PeakHeldPictures();
    session.CloseFile();
  }
  std::lock_guard<std::mutex> guard(shared.lock);
  state.counters["pictures"] = kFrames;
  state.counters["drawn"] = shared.pictures;
  state.counters["peak_added_MiB"] = added / (1 << 20);
  state.counters["peak_held_pictures"] = held;
  state.counters["group_MiB"] = groupBytes / (1 << 20);
  state.counters["ratio"] = added / groupBytes;
}
BENCHMARK(BM_BackwardPeakMemory)->Arg(1080)->Arg(576)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace ospry

BENCHMARK_MAIN();
