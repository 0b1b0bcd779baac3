// Synchronised play of N channels of 25 fps H.264 (groups of 50, no
// B-frames): the session plays a multi-clip file in sync for the clip's
// length; the reference is N plain-libavcodec decoders on N threads, each
// paced by its own clock as a player process per camera would be. A second
// reference plays each of those decoders in a child process of its own, so
// that the session can be set against N separate processes too. All run one
// after the other, on the same packets.
//
// Counters, per run: late_fraction (pictures drawn, or for the references
// decoded, more than one frame interval after they were due), presented
// (pictures), cores (CPU seconds per wall second of the whole process, with
// its children for the process reference). Compare the session's cores and
// late fraction with the references'. The session also reports how far apart
// its channels draw the same moment (spread_ms_p95, spread_ms_max); the
// references' channels run on clocks of their own, so they have no such
// figure.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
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
  std::map<double, TSteady::time_point> drawnAt;  // by stamp (ms)
};

// How far apart the channels draw the same moment: for every stamp that more
// than one channel drew, the time between the first and the last draw of it.
// Returns the 95th percentile and the largest, in ms.
std::pair<double, double> SyncSpread(const std::vector<std::unique_ptr<TChannelStats>>& stats) {
  std::map<double, std::pair<TSteady::time_point, TSteady::time_point>> span;
  std::map<double, int> drawers;
  for (const auto& one : stats) {
    for (const auto& [stamp, at] : one->drawnAt) {
      auto [it, fresh] = span.try_emplace(stamp, at, at);
      if (!fresh) {
        it->second.first = std::min(it->second.first, at);
        it->second.second = std::max(it->second.second, at);
      }
      ++drawers[stamp];
    }
  }
  std::vector<double> spreads;
  for (const auto& [stamp, range] : span) {
    if (drawers[stamp] > 1)
      spreads.push_back(std::chrono::duration<double, std::milli>(range.second - range.first).count());
  }
  if (spreads.empty()) return {0, 0};
  std::sort(spreads.begin(), spreads.end());
  return {spreads[spreads.size() * 95 / 100], spreads.back()};
}

class TStatsRenderer final : public IYuvRenderer {
public:
  explicit TStatsRenderer(TChannelStats& stats) : stats_(stats) {}
  void DrawFrame(const std::uint8_t*, int, int, int frameType, TWindowHandle) override {
    const auto now = TSteady::now();
    std::lock_guard<std::mutex> guard(stats_.lock);
    const double stampMs = stats_.stamps[static_cast<std::size_t>(frameType) % kRing];
    stats_.lateness.Note(now, stampMs);
    stats_.drawnAt.try_emplace(stampMs, now);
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
  double cpu = 0, wall = 0, spreadMs = 0, spreadMaxMs = 0;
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
    std::tie(spreadMs, spreadMaxMs) = SyncSpread(stats);
  }
  Report(state, presented, late, cpu, wall);
  state.counters["spread_ms_p95"] = spreadMs;
  state.counters["spread_ms_max"] = spreadMaxMs;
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

// A channel process's counts, sent to the parent on a pipe.
struct TChannelCounts {
  std::int64_t presented = 0;
  std::int64_t late = 0;
};

// Threads of this process (0 if /proc cannot tell).
int ThreadCount() {
  std::error_code failed;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", failed), end; !failed && it != end;
       it.increment(failed)) {
    ++count;
  }
  return failed ? 0 : count;
}

// Whether this is the process's only thread. A thread just joined can stay
// listed for a moment after its join, so this gives such threads 100 ms.
bool OnlyThread() {
  for (int tries = 0; tries < 50; ++tries) {
    if (ThreadCount() == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool ReadAll(int fd, void* to, std::size_t size) {
  auto* at = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool Reap(pid_t pid, int& status, rusage& usage) {
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A channel process's whole life: it plays, sends its counts and leaves with
// _exit, never returning into the benchmark library nor running the parent's
// exit handlers or flushing its stdio buffers. An exception ends it through
// noexcept's abort, which the parent takes as a failure.
[[noreturn]] void PlayChannelProcess(const TMedia& media, int countsFd) noexcept {
  const TLateness lateness = PlayPaced(media);
  const TChannelCounts counts{lateness.presented, lateness.late};
  _exit(write(countsFd, &counts, sizeof counts) == static_cast<ssize_t>(sizeof counts) ? 0 : 1);
}

// Child processes each playing one channel. They are forked rather than
// started afresh so that they only decode the packets already made, with no
// loading or encoding of their own in the figures. Forking is sound only
// while this process has no other thread: a child could otherwise need a lock
// (malloc's, FFmpeg's, the C++ runtime's) held for ever by a thread it does
// not have. So Start refuses then. The children left unreaped when this goes
// are killed and reaped.
class TChannelProcesses {
public:
  TChannelProcesses() = default;
  TChannelProcesses(const TChannelProcesses&) = delete;
  TChannelProcesses& operator=(const TChannelProcesses&) = delete;
  ~TChannelProcesses() {
    for (TChild& child : children_) {
      if (child.counts >= 0) close(child.counts);
      if (child.pid <= 0) continue;
      kill(child.pid, SIGKILL);
      int status = 0;
      rusage usage{};
      Reap(child.pid, status, usage);
    }
  }

  // Forks a child playing media; false, with error, if none could be.
  bool Start(const TMedia& media, std::string& error) {
    if (!OnlyThread()) {
      error = "the bench process has other threads: forking it would not be safe";
      return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    const pid_t pid = fork();
    if (pid == 0) PlayChannelProcess(media, fds[1]);
    const int forkError = errno;
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      error = std::string("fork: ") + std::strerror(forkError);
      return false;
    }
    children_.push_back({pid, fds[0]});
    return true;
  }

  // Waits for every child, adding up their counts and CPU seconds; false,
  // with error, if one failed.
  bool Finish(TChannelCounts& counts, double& cpu, std::string& error) {
    bool ok = true;
    for (TChild& child : children_) {
      TChannelCounts mine;
      const bool sent = ReadAll(child.counts, &mine, sizeof mine);
      close(child.counts);
      child.counts = -1;
      int status = 0;
      rusage usage{};
      if (!Reap(child.pid, status, usage)) {
        error = std::string("wait4: ") + std::strerror(errno);
        return false;
      }
      child.pid = -1;
      cpu += CpuSeconds(usage);
      if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = WIFSIGNALED(status) ? "a channel process was killed by signal " + std::to_string(WTERMSIG(status))
                                    : "a channel process failed";
        ok = false;
        continue;
      }
      counts.presented += mine.presented;
      counts.late += mine.late;
    }
    return ok;
  }

private:
  struct TChild {
    pid_t pid = -1;
    int counts = -1;  // the pipe's reading end
  };
  std::vector<TChild> children_;
};

void PlainProcesses(benchmark::State& state, int width, int height) {
  const int channels = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  const TMedia& media = Media(width, height, channels, frames);
  TChannelCounts counts;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const auto wall0 = TSteady::now();
    TChannelProcesses players;
    std::string error;
    bool ok = true;
    for (int c = 0; c < channels && ok; ++c) ok = players.Start(media, error);
    double childCpu = 0;
    if (!ok || !players.Finish(counts, childCpu, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    wall += std::chrono::duration<double>(TSteady::now() - wall0).count();
    cpu += CpuSeconds() - cpu0 + childCpu;
  }
  Report(state, counts.presented, counts.late, cpu, wall);
}

// Args: channels, frames (100 frames = 4 s).
BENCHMARK_CAPTURE(SessionSync, 1080p, 1920, 1080)->Args({6, 100})->Args({8, 100})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainThreads, 1080p, 1920, 1080)->Args({6, 100})->Args({8, 100})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainProcesses, 1080p, 1920, 1080)->Args({6, 100})->Args({8, 100})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(SessionSync, D1, 704, 576)->Args({16, 200})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainThreads, D1, 704, 576)->Args({16, 200})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainProcesses, D1, 704, 576)->Args({16, 200})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
