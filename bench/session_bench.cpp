// Seeks and backward play of 1080p H.264 (25 fps, groups of 50, no B-frames,
// a CCTV-like bit rate) in a clip container, each against its reference
// measured in the same run:
// - ExactSeekRunUp: the picture at the last frame of a group, decoded from
//   its key frame (the snapshot command's still picture: the index, the
//   player's exact seek, decoders with their own threads) against plain
//   libavcodec decoding the same 50 packets with the same threads.
//   "ratio" is ours over plain; the goal is at most 1.1.
// - FrameSteps: paused in the clip's second group, frame forward as a person
//   steps (the picture was read ahead), frame forward again at once (it
//   waits for the decoding), frame back within the pictures kept and frame
//   back past them (which decodes the group before), each from the command
//   to the picture drawn, through one
//   open session with its own threads and the standard decoders (one
//   thread each). Their references are plain libavcodec with one thread: one
//   picture's packet for a step forward or back (a step back within the
//   history decodes nothing: its ratio says how far under a decode it
//   stays), and the previous group's 50 packets for a step past the
//   history ("forward_ratio", "forward_at_once_ratio", "back_ratio",
//   "back_past_ratio").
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
#include <functional>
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

using bench::TPlainDecoder;

// Runs command and waits until shared has counted one more picture drawn;
// returns the seconds from the command to the draw (negative: none came).
double TimeToNextPicture(TFirstPictureRenderer::TShared& shared, const std::function<void()>& command) {
  int before = 0;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    before = shared.pictures;
  }
  const auto start = Clock::now();
  command();
  std::unique_lock<std::mutex> lock(shared.lock);
  if (!shared.drawn.wait_for(lock, std::chrono::seconds(5), [&] { return shared.pictures > before; })) return -1;
  return Seconds(start, Clock::now());
}

// The least time between two frame steps of a person holding the key down.
constexpr int kPersonsStepMs = 33;

void BM_FrameSteps(benchmark::State& state) {
  TBenchClip& clip = Clip();
  TFirstPictureRenderer::TShared shared;
  constexpr int kTarget = kGop + 10;  // 10 pictures into the second group
  double forward = 0, forwardAtOnce = 0, back = 0, backPast = 0;
  double plainForward = 0, plainGroup = 0;
  int backSteps = 0;
  // One viewer stepping on: the session stays open from run to run.
  TSessionOptions options;
  options.ExtractFolder = clip.folder.Path();
  options.Decoders = StandardDecoderFactory({}, 1);
  TPlaySession session(options);
  OpenCountingPictures(session, clip, shared);
  session.StartPlayback(0, kNoTime);
  for (auto _ : state) {
    const auto command = [&session](TPlayButton button) { return [&session, button] { session.PressButton(button); }; };
    if (TimeToNextPicture(shared, [&] { session.Seek(clip.Stamp(kTarget)); }) < 0) {
      state.SkipWithError("the seek drew nothing");
      break;
    }
    // Forward to kTarget + 1 as a person steps (keys repeat about 30 times
    // a second: the picture after the one on screen has been read ahead),
    // then at once to kTarget + 2 (the step waits for that picture's
    // decoding); back to the group's key frame through what is kept, then
    // once more past it into the first group.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPersonsStepMs));
    const double stepForward = TimeToNextPicture(shared, command(TPlayButton::kFaster));
    const double stepAtOnce = stepForward >= 0 ? TimeToNextPicture(shared, command(TPlayButton::kFaster)) : -1;
    double stepsBack = 0;
    bool drawn = stepAtOnce >= 0;
    for (int picture = kTarget + 1; picture >= kGop && drawn; --picture) {
      const double step = TimeToNextPicture(shared, command(TPlayButton::kRewind));
      drawn = step >= 0;
      stepsBack += step;
      ++backSteps;
    }
    const double stepPast = drawn ? TimeToNextPicture(shared, command(TPlayButton::kRewind)) : -1;
    if (!drawn || stepPast < 0 || session.Throttle(0)->ShownStamp() != clip.Stamp(kGop - 1)) {
      state.SkipWithError("a step drew nothing or the wrong picture");
      break;
    }
    forward += stepForward;
    forwardAtOnce += stepAtOnce;
    back += stepsBack;
    backPast += stepPast;
    state.SetIterationTime(stepForward + stepAtOnce + stepsBack + stepPast);

    // The references: the next picture's packet after its group's run-up,
    // and the first group whole.
    {
      TPlainDecoder decoder(1);
      for (int i = kGop; i <= kTarget; ++i) decoder.Send(clip.packets[static_cast<std::size_t>(i)]);
      const auto start = Clock::now();
      benchmark::DoNotOptimize(decoder.Send(clip.packets[kTarget + 1]));
      plainForward += Seconds(start, Clock::now());
    }
    {
      TPlainDecoder decoder(1);
      const auto start = Clock::now();
      for (int i = 0; i < kGop; ++i) benchmark::DoNotOptimize(decoder.Send(clip.packets[static_cast<std::size_t>(i)]));
      plainGroup += Seconds(start, Clock::now());
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double backEach = backSteps > 0 ? back / backSteps : 0;
  state.counters["forward_ms"] = 1000 * forward / n;
  state.counters["forward_at_once_ms"] = 1000 * forwardAtOnce / n;
  state.counters["back_ms"] = 1000 * backEach;
  state.counters["back_past_ms"] = 1000 * backPast / n;
  state.counters["plain_picture_ms"] = 1000 * plainForward / n;
  state.counters["plain_group_ms"] = 1000 * plainGroup / n;
  state.counters["forward_ratio"] = plainForward > 0 ? forward / plainForward : 0;
  state.counters["forward_at_once_ratio"] = plainForward > 0 ? forwardAtOnce / plainForward : 0;
  state.counters["back_ratio"] = plainForward > 0 ? backEach * n / plainForward : 0;
  state.counters["back_past_ratio"] = plainGroup > 0 ? backPast / plainGroup : 0;
}
BENCHMARK(BM_FrameSteps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
