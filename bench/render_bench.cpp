// Pictures per second of the CPU conversion (one core) and of DrawFrame into
// a window of the picture's size, on the OpenGL path and the CPU fallback.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <time.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "viewer/render/YUVPlayback.h"
#include "viewer/render/YuvConvert.h"

namespace {

using namespace ospry;

std::vector<std::uint8_t> TestPicture(int width, int height) {
  std::vector<std::uint8_t> picture(PackedYv12Bytes(width, height));
  std::uint32_t seed = 1;
  for (auto& b : picture) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  return picture;
}

void BM_ConvertYuvToRgb32(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const auto picture = TestPicture(width, height);
  std::vector<std::uint32_t> rgb(static_cast<std::size_t>(width) * height);
  const TYuvPlanes planes = PackedYv12Planes(picture.data(), width, height);
  for (auto _ : state) {
    ConvertYuvToRgb32(planes, width, height, rgb.data(), width * 4);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
// Rates per second of CPU time: the conversion runs on one core.
BENCHMARK(BM_ConvertYuvToRgb32)->Args({704, 576})->Args({1920, 1080});

// The cost of BT.709 and of full range against limited-range BT.601, as
// ratios measured in one run: each iteration converts the same 1080p
// picture once with every range and matrix, in turn (the order rotating),
// and each conversion is timed on its own in the thread's CPU time, so that
// the load of a shared machine falls on all four alike. The goal: no ratio above 1.05.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_ColourCostRatio(benchmark::State& state) {
  const int width = 1920, height = 1080;
  const auto picture = TestPicture(width, height);
  std::vector<std::uint32_t> rgb(static_cast<std::size_t>(width) * height);
  const TYuvPlanes planes = PackedYv12Planes(picture.data(), width, height);
  // Limited BT.601 (the reference), limited BT.709, full BT.601, full BT.709.
  std::array<TPictureColour, 4> colours;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    colours[i].FullRange = i >= 2;
    colours[i].Matrix = i % 2 == 1 ? TYuvMatrix::Bt709 : TYuvMatrix::Bt601;
  }
  std::array<double, 4> seconds{};
  std::size_t turn = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < colours.size(); ++k) {
      const std::size_t i = (turn + k) % colours.size();
      const double start = ThreadCpuSeconds();
      ConvertYuvToRgb32(planes, width, height, rgb.data(), width * 4, colours[i]);
      benchmark::DoNotOptimize(rgb.data());
      seconds[i] += ThreadCpuSeconds() - start;
    }
    ++turn;
  }
  state.counters["bt709/bt601"] = seconds[1] / seconds[0];
  state.counters["full601/limited601"] = seconds[2] / seconds[0];
  state.counters["full709/limited601"] = seconds[3] / seconds[0];
  state.counters["ms/picture(limited601)"] = seconds[0] * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ColourCostRatio)->MinTime(3.0);

// DrawFrame on the main thread presents at once, so each iteration is one
// picture converted (or uploaded) and put on the screen.
void BM_DrawFrame(benchmark::State& state) {
  const bool openGl = state.range(0) != 0;
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  if (openGl && !OpenGlAvailable()) {
    state.SkipWithError("no OpenGL on this platform (run under an X server)");
    return;
  }
  TRenderWindow window(nullptr, openGl);
  window.resize(width, height);
  window.show();
  QElapsedTimer timer;
  timer.start();
  while (!window.isExposed() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (!window.isExposed()) {
    state.SkipWithError("window not exposed");
    return;
  }
  TYUVRender renderer(openGl);
  const auto picture = TestPicture(width, height);
  for (auto _ : state) {
    renderer.DrawFrame(picture.data(), width, height, 1, window.Handle());
  }
  QCoreApplication::processEvents();
  if (openGl && window.Stats().openGlPresents == 0) state.SkipWithError("OpenGL did not present");
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawFrame)
    ->ArgNames({"opengl", "w", "h"})
    ->Args({1, 704, 576})
    ->Args({1, 1920, 1080})
    ->Args({0, 704, 576})
    ->Args({0, 1920, 1080})
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
