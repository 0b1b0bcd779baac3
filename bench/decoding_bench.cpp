// Decoding speed: TDecodeMPEG (YV12 packing and callback included) against
// plain libavcodec send/receive of the same packets with the same thread
// count. Frames per second are reported as items_per_second; the goal is at
// least 0.9 times the plain figure.
//
// TwoViewers: two processes (the benchmark forks itself) decode 1080p side by
// side, first with TDecodeMPEG (which takes the user-wide library mutex to
// open and close its codec, as every viewer does), then with plain
// libavcodec, in turns (best of three each). Counters: each side's frames
// per second per process and their ratio (1: the viewers decode as fast as plain libavcodec does).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "bench/PlainDecoder.h"
#include "tools/writer/media/MediaWriter.h"
#include "viewer/decoding/U_DecodeMPEG.h"

namespace {

using ospry::media::TEncodedPacket;

// 100 frames, groups of 50, encoded once per size.
const std::vector<TEncodedPacket>& Packets(int width, int height) {
  static std::map<std::pair<int, int>, std::vector<TEncodedPacket>> cache;
  auto& packets = cache[{width, height}];
  if (packets.empty()) {
    av_log_set_level(AV_LOG_ERROR);
    ospry::media::TVideoSettings settings;
    settings.Codec = ospry::media::TVideoCodec::H264;
    settings.Width = width;
    settings.Height = height;
    settings.Frames = 100;
    settings.GopSize = 50;
    settings.BitRate = width * height * 3;  // CCTV-like rates: ~1.2 Mbit/s D1, ~6 Mbit/s 1080p
    ospry::media::EncodeVideo(settings, packets);
  }
  return packets;
}

void PlainLibavcodec(benchmark::State& state, int width, int height) {
  const auto& packets = Packets(width, height);
  const int threads = static_cast<int>(state.range(0));
  std::int64_t frames = 0;
  for (auto _ : state) frames += ospry::bench::PlainDecode(packets, static_cast<int>(packets.size()), threads);
  state.SetItemsProcessed(frames);
}

// Feeds every packet to our decoder as the player hands frames over.
void DecodeAll(ospry::TDecodeMPEG& decoder, const std::vector<TEncodedPacket>& packets) {
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ospry::TFrameHeader header;
    header.StreamKind = 3;
    header.FrameType = packets[i].IsKey ? 1 : 0;
    header.DataSize = static_cast<std::int32_t>(packets[i].Data.size());
    header.Stamp = 46000 + i / 86400.0;
    decoder.Decode(header, packets[i].Data.data());
  }
}

void DecodeMPEG(benchmark::State& state, int width, int height) {
  const auto& packets = Packets(width, height);
  const int threads = static_cast<int>(state.range(0));
  std::int64_t frames = 0;
  for (auto _ : state) {
    ospry::TDecodeMPEG decoder(1, {}, threads);
    decoder.SetOnFrame([&frames](const ospry::TFrameInfo& info, const std::uint8_t* payload) {
      benchmark::DoNotOptimize(payload[info.DataSize - 1]);
      ++frames;
    });
    DecodeAll(decoder, packets);
  }
  state.SetItemsProcessed(frames);
}

// Decodes the packets rounds times with our decoder (or plain libavcodec) on
// one thread; frames per second.
double DecodeRounds(const std::vector<TEncodedPacket>& packets, int rounds, bool plain) {
  const auto start = std::chrono::steady_clock::now();
  std::int64_t frames = 0;
  for (int r = 0; r < rounds; ++r) {
    if (plain) {
      frames += ospry::bench::PlainDecode(packets, static_cast<int>(packets.size()), 1);
      continue;
    }
    ospry::TDecodeMPEG decoder(1, {}, 1);
    decoder.SetOnFrame([&frames](const ospry::TFrameInfo& info, const std::uint8_t* payload) {
      benchmark::DoNotOptimize(payload[info.DataSize - 1]);
      ++frames;
    });
    DecodeAll(decoder, packets);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? static_cast<double>(frames) / seconds : 0;
}

// Runs DecodeRounds in `processes` forked children at once; their mean frames
// per second (0 when a child failed).
double DecodeInProcesses(const std::vector<TEncodedPacket>& packets, int processes, int rounds, bool plain) {
  std::vector<std::pair<pid_t, int>> children;
  for (int p = 0; p < processes; ++p) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const double fps = DecodeRounds(packets, rounds, plain);
      const ssize_t written = write(fds[1], &fps, sizeof fps);
      _exit(written == static_cast<ssize_t>(sizeof fps) ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return 0;
    }
    children.emplace_back(pid, fds[0]);
  }
  double sum = 0;
  bool failed = false;
  for (const auto& [pid, fd] : children) {
    double fps = 0;
    if (read(fd, &fps, sizeof fps) != static_cast<ssize_t>(sizeof fps)) failed = true;
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    sum += fps;
  }
  return failed ? 0 : sum / processes;
}

void TwoViewers(benchmark::State& state) {
  const auto& packets = Packets(1920, 1080);
  double ours = 0;
  double plain = 0;
  for (auto _ : state) {
    // Taken in turns, the best of three each, so that load from outside
    // falls on both sides alike.
    for (int turn = 0; turn < 3; ++turn) {
      ours = std::max(ours, DecodeInProcesses(packets, 2, 2, false));
      plain = std::max(plain, DecodeInProcesses(packets, 2, 2, true));
    }
  }
  state.counters["fps_per_viewer"] = ours;
  state.counters["fps_plain_per_process"] = plain;
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}

BENCHMARK_CAPTURE(PlainLibavcodec, D1, 704, 576)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeMPEG, D1, 704, 576)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainLibavcodec, 1080p, 1920, 1080)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeMPEG, 1080p, 1920, 1080)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TwoViewers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
