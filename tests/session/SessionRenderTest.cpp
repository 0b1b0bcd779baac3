// The session end to end with the real renderer: a play list of three clips
// played into a shown render window, the test's main thread pumping events
// and delivering the session's events as the program's does. A recording
// renderer is chained in front to see which picture went out when. Runs on
// a private X server (OpenGL) and works on any Qt platform.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <memory>

#include "tests/playback/RecordingOutputs.h"
#include "tests/session/SessionFixtures.h"
#include "viewer/render/U_RenderWindow.h"
#include "viewer/render/YUVPlayback.h"

namespace ospry {
namespace {

using namespace std::chrono_literals;
using namespace testing;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Runs the main thread's event loop for about ms.
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Each picture to the recording renderer, then to the real one.
class TChainedRenderer final : public IYuvRenderer {
public:
  TChainedRenderer(std::unique_ptr<IYuvRenderer> recording, std::unique_ptr<IYuvRenderer> real)
      : recording_(std::move(recording)), real_(std::move(real)) {}
  void DrawFrame(const std::uint8_t* picture, int width, int height, int frameType, TWindowHandle window) override {
    recording_->DrawFrame(picture, width, height, frameType, window);
    real_->DrawFrame(picture, width, height, frameType, window);
  }
  void DrawPicture(const std::uint8_t* picture, int width, int height, int frameType, const TPictureColour& colour,
                   TWindowHandle window) override {
    recording_->DrawPicture(picture, width, height, frameType, colour, window);
    real_->DrawPicture(picture, width, height, frameType, colour, window);
  }
  void Repaint() override {
    recording_->Repaint();
    real_->Repaint();
  }

private:
  std::unique_ptr<IYuvRenderer> recording_;
  std::unique_ptr<IYuvRenderer> real_;
};

class SessionWithRealRenderer : public ::testing::TestWithParam<double> {};

TEST_P(SessionWithRealRenderer, PresentsTheListsPicturesInStampOrder) {
  const double speed = GetParam();
  TSessionFolder folder;
  const TPlayListFile list = WritePlayListOfThree(folder, std::fabs(speed));
  TRenderWindow window;  // outlives the session drawing into it
  window.resize(kWidth, kHeight);
  window.show();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!window.isExposed() && std::chrono::steady_clock::now() < deadline) Pump(10);
  ASSERT_TRUE(window.isExposed());

  auto draws = std::make_shared<TDrawLog>();
  TSessionOptions options;
  options.Decoders = StampDecoders(kWidth, kHeight);
  options.ExtractFolder = folder.File("");
  {
    TPlaySession session(options);
    session.SetOutputFactory([&](int) {
      TChannelOutputs outputs;
      outputs.Window = window.Handle();
      outputs.Renderer = [draws, real = MakeYuvRendererFactory()]() -> std::unique_ptr<IYuvRenderer> {
        return std::make_unique<TChainedRenderer>(RecordingRendererFactory(draws)(), real());
      };
      return outputs;
    });
    ASSERT_TRUE(session.OpenFile(list.path, false));
    ASSERT_TRUE(session.StartPlayback(speed, kNoTime));
    ASSERT_TRUE(PlayToTheEnd(session, [&session] {
      Pump(10);
      session.DeliverEvents();
    }));
    Pump(50);  // the last hand-over reaches the window
  }

  const auto records = draws->Draws();
  ASSERT_GE(records.size(), 9u);
  ExpectPlayedInOrder(records, speed, list.clips);
  // The window presented what was drawn, each picture at most once, on
  // OpenGL wherever the platform has it.
  const TRenderWindowStats& stats = window.Stats();
  const int presented = stats.openGlPresents + stats.rasterPresents;
  EXPECT_GE(presented, 1);
  EXPECT_LE(presented, static_cast<int>(records.size()));
  EXPECT_EQ(stats.openGlPresents > 0, OpenGlAvailable());
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    EXPECT_TRUE(OpenGlAvailable());
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, SessionWithRealRenderer, ::testing::Values(1.0, -1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 0 ? std::string("Forward") : std::string("Backward");
                         });

}  // namespace
}  // namespace ospry
