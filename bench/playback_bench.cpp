// Synchronised play of N channels of 25 fps H.264 (groups of 50, no
// B-frames): the session plays a multi-clip file in sync for the clip's
// length; the reference is N plain-libavcodec decoders on N threads, each
// paced by its own clock as a player process per camera would be. Both run
// in the same process one after the other, on the same packets.
//
// Counters, per run: late_fraction (pictures drawn, or for the reference
// decoded, more than one frame interval after they were due), presented
// (pictures), cores (CPU seconds per wall second of the whole process).
// Compare the session's cores and late fraction with the reference's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "bench/PlainDecoder.h"
#include "platform/Files.h"
#include "platform/PrivateFolder.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaClip.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/session/U_PlaySession.h"

namespace {

using namespace ospry;
using TSteady = std::chrono::steady_clock;

constexpr double kIntervalMs = 40;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TMedia {
  std::vector<media::TEncodedPacket> packets;
  std::string path;  // the multi-clip file
};

// Encoded once per (width, height, channels, frames) for the run.
const TMedia& Media(int width, int height, int channels, int frames) {
  static std::map<std::tuple<int, int, int, int>, TMedia> cache;
  static TPrivateFolder folder;
  TMedia& made = cache[{width, height, channels, frames}];
  if (!made.path.empty()) return made;
  av_log_set_level(AV_LOG_ERROR);
  media::TVideoSettings settings;
  settings.Width = width;
  settings.Height = height;
  settings.Frames = frames;
  settings.GopSize = 50;
  settings.BitRate = width * height * 3;  // CCTV-like: ~1.2 Mbit/s D1, ~6 Mbit/s 1080p
  media::EncodeVideo(settings, made.packets);
  made.path = folder.FilePath("sync-" + std::to_string(width) + "x" + std::to_string(height) + "x" +
                              std::to_string(channels) + "-" + std::to_string(frames) + ".clip");
  writer::TFileOutput out;
  out.Create(made.path);
  writer::TMultiClipWriter multi(out);
  const TDateTime start = 46000.5;
  for (int channel = 0; channel < channels; ++channel) {
    writer::TContainerWriter container(out, false);
    const TDateTime end = media::AddEncodedClip(container, start, 3, made.packets);
    TDvrInfo info;
    info.DvrName = "bench";
    info.ChannelName = "Camera " + std::to_string(channel + 1);
    info.StartTime = start;
    info.EndTime = end;
    container.AddDvrInfo(info);
    container.Finish();
    multi.AddClip(info, out.Position());
  }
  multi.SetMode(kModeSyncPlay);
  multi.Finish();
  out.Close();
  return made;
}

// Lateness as `ospry-clip play` counts it: against the first picture's wall
// time and stamp.
struct TLateness {
  bool started = false;
  TSteady::time_point wall0;
  double stampMs0 = 0;
  std::int64_t presented = 0;
  std::int64_t late = 0;
  void Note(TSteady::time_point now, double stampMs) {
    ++presented;
    if (!started) {
      started = true;
      wall0 = now;
      stampMs0 = stampMs;
      return;
    }
    const double wallMs = std::chrono::duration<double, std::milli>(now - wall0).count();
    if (wallMs - (stampMs - stampMs0) > kIntervalMs) ++late;
  }
};

// Stamps travel to the renderer in the picture's frame type (a ring index).
constexpr int kRing = 64;
struct TChannelStats {
  std::mutex lock;
  std::array<double, kRing> stamps{};
  int next = 0;
  TLateness lateness;
};

class TStatsRenderer final : public IYuvRenderer {
public:
  explicit TStatsRenderer(TChannelStats& stats) : stats_(stats) {}
  void DrawFrame(const std::uint8_t*, int, int, int frameType, TWindowHandle) override {
    const auto now = TSteady::now();
    std::lock_guard<std::mutex> guard(stats_.lock);
    stats_.lateness.Note(now, stats_.stamps[static_cast<std::size_t>(frameType) % kRing]);
  }
  void Repaint() override {}

private:
  TChannelStats& stats_;
};

void Report(benchmark::State& state, std::int64_t presented, std::int64_t late, double cpu, double wall) {
  state.counters["presented"] = static_cast<double>(presented);
  state.counters["late_fraction"] = presented > 0 ? static_cast<double>(late) / presented : 1.0;
  state.counters["cores"] = wall > 0 ? cpu / wall : 0;
}

void SessionSync(benchmark::State& state, int width, int height) {
  const int channels = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  const TMedia& media = Media(width, height, channels, frames);
  std::int64_t presented = 0, late = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<TChannelStats>> stats;
    for (int c = 0; c < channels; ++c) stats.push_back(std::make_unique<TChannelStats>());
    TPlaySession session;
    session.SetOutputFactory([&stats](int channel) {
      TChannelOutputs outputs;
      TChannelStats* mine = stats[static_cast<std::size_t>(channel)].get();
      outputs.Renderer = [mine] { return std::make_unique<TStatsRenderer>(*mine); };
      return outputs;
    });
    session.SetPictureObserver([&stats](int channel, TFrameInfo& info) {
      TChannelStats& mine = *stats[static_cast<std::size_t>(channel)];
      std::lock_guard<std::mutex> guard(mine.lock);
      mine.stamps[static_cast<std::size_t>(mine.next)] = info.Stamp * kMsPerDay;
      info.FrameType = mine.next;
      mine.next = (mine.next + 1) % kRing;
    });
    if (!session.OpenFile(media.path, false)) {
      state.SkipWithError("the clip file did not open");
      return;
    }
    const double cpu0 = CpuSeconds();
    const auto wall0 = TSteady::now();
    session.StartPlayback();
    const auto deadline = wall0 + std::chrono::milliseconds(static_cast<int>(frames * kIntervalMs * 3) + 5000);
    while (!session.ChannelEnded(0) && TSteady::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      session.DeliverEvents();
    }
    wall += std::chrono::duration<double>(TSteady::now() - wall0).count();
    cpu += CpuSeconds() - cpu0;
    session.CloseFile();
    for (auto& one : stats) {
      presented += one->lateness.presented;
      late += one->lateness.late;
    }
  }
  Report(state, presented, late, cpu, wall);
}

// One channel on a plain decoder of its own, paced by its own clock: each
// packet sent when it is due, each picture noted as it comes out.
TLateness PlayPaced(const TMedia& media) {
  bench::TPlainDecoder decoder(1);
  TLateness lateness;
  const auto start = TSteady::now();
  for (std::size_t i = 0; i < media.packets.size(); ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int>(i * kIntervalMs * 1000)));
    for (int pictures = decoder.Send(media.packets[i]); pictures > 0; --pictures)
      lateness.Note(TSteady::now(), static_cast<double>(i) * kIntervalMs);
  }
  return lateness;
}

void PlainThreads(benchmark::State& state, int width, int height) {
  const int channels = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  const TMedia& media = Media(width, height, channels, frames);
  std::atomic<std::int64_t> presented{0}, late{0};
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const auto wall0 = TSteady::now();
    std::vector<std::thread> players;
    for (int c = 0; c < channels; ++c) {
      players.emplace_back([&] {
        const TLateness lateness = PlayPaced(media);
        presented += lateness.presented;
        late += lateness.late;
      });
    }
    for (auto& player : players) player.join();
    wall += std::chrono::duration<double>(TSteady::now() - wall0).count();
    cpu += CpuSeconds() - cpu0;
  }
  Report(state, presented, late, cpu, wall);
}

// Args: channels, frames (100 frames = 4 s).
BENCHMARK_CAPTURE(SessionSync, 1080p, 1920, 1080)->Args({6, 100})->Args({8, 100})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainThreads, 1080p, 1920, 1080)->Args({6, 100})->Args({8, 100})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(SessionSync, D1, 704, 576)->Args({16, 200})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainThreads, D1, 704, 576)->Args({16, 200})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
