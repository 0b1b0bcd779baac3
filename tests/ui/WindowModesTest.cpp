// The main window's dialog side end to end, on a private X server: packages
// written by ospry-pack from media encoded at test time, driven through the
// play control bar and the keys as a user drives them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "platform/Files.h"
#include "tools/writer/media/MediaWriter.h"
#include "viewer/container/U_Authenticate.h"
#include "viewer/container/U_ClipReader.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/render/DrawYUV_New.h"
#include "viewer/render/U_RenderWindow.h"
#include "viewer/sources/U_FileSource.h"
#include "viewer/ui/F_About.h"
#include "viewer/ui/F_FullScreen.h"
#include "viewer/ui/F_Main.h"
#include "viewer/ui/Fra_ClickPanel.h"
#include "viewer/ui/Fra_Playlist.h"
#include "viewer/ui/Fra_PlayControl.h"
#include "viewer/ui/U_SourceAuthentication.h"

namespace ospry {
namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 8000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QTest::qWait(20);
  }
  return true;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

class WindowModes : public ::testing::Test {
protected:
  WindowModes() : window(Options()) {
    window.SetQuietMessages(true);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  ~WindowModes() override { window.SetFullScreen(false); }
  static TMainWindowOptions Options() {
    TMainWindowOptions options;
    options.OpenFromCommandLine = false;
    options.Sound = false;
    return options;
  }

  static void SetUpTestSuite() {
    std::string pattern = TempFolder() + "ospry-modes-XXXXXX";
    folder = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
    media::TVideoSettings video;
    video.Codec = media::TVideoCodec::Mpeg4;
    video.Width = 176;
    video.Height = 144;
    video.Frames = 250;
    video.GopSize = 10;
    std::string error;
    const std::string input = folder + "gate.mkv";
    EXPECT_TRUE(media::WriteMediaFile(input, "matroska", &video, nullptr, &error)) << error;
    package = folder + "gate-package";
    const std::string command = Quote(OSPRY_PACK_TOOL) + " --launcher /bin/true --channel 'Gate/North' --start '2026-12-11 12:00:00' " +
                                Quote(input) + " -o " + Quote(package) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }

  void OpenAndPause() {
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(package), true));
    window.StartPlayback();
    ASSERT_TRUE(WaitFor([&] { return Shown().Stamp > 0; }));
    QTest::keyClick(&window, Qt::Key_Space);
    ASSERT_EQ(window.PlayControl()->GetStateName(), "Paused");
    // Let what was decoded before the pause reach the screen.
    TDateTime last = -1;
    ASSERT_TRUE(WaitFor([&] {
      const TDateTime now = Shown().Stamp;
      const bool still = now == last;
      last = now;
      QTest::qWait(150);
      return still && Shown().Stamp == now;
    }));
  }
  // The picture channel 0 has on screen.
  TFrameInfo Shown(std::vector<std::uint8_t>* picture = nullptr) {
    TFrameInfo info;
    std::vector<std::uint8_t> bytes;
    TRenderThrottle* throttle = window.Session().Throttle(0);
    if (!throttle || !throttle->SnapshotPicture(info, bytes)) return {};
    if (picture) *picture = bytes;
    return info;
  }
  static int Presents(TRenderWindow* render) {
    if (!render) return 0;
    return render->Stats().openGlPresents + render->Stats().rasterPresents;
  }
  static std::int64_t FrameStepMs(TDateTime a, TDateTime b) { return std::llround((b - a) * kMsPerDay); }

  static std::string folder, package;
  TFMain window;
};

std::string WindowModes::folder;
std::string WindowModes::package;

// Paused, Right and Left step exactly one frame each (25 frames a second).
TEST_F(WindowModes, FrameStepsWhilePaused) {
  OpenAndPause();
  const TDateTime start = Shown().Stamp;
  QTest::keyClick(&window, Qt::Key_Right);
  ASSERT_TRUE(WaitFor([&] { return Shown().Stamp != start; }));
  EXPECT_EQ(FrameStepMs(start, Shown().Stamp), 40);
  const TDateTime next = Shown().Stamp;
  QTest::keyClick(&window, Qt::Key_Left);
  ASSERT_TRUE(WaitFor([&] { return Shown().Stamp != next; }));
  EXPECT_EQ(Shown().Stamp, start);
  EXPECT_EQ(window.PlayControl()->GetStateName(), "Paused");
}

// Full screen while paused: the paused picture is on the full-screen window at
// once, a snapshot there is that picture, frame back still works, and Esc on
// the full-screen window brings the channel back.
TEST_F(WindowModes, FullScreenKeepsThePausedPictureAndEscBringsItBack) {
  OpenAndPause();
  QTest::keyClick(&window, Qt::Key_Right);
  ASSERT_TRUE(WaitFor([&] { return true; }));
  QTest::qWait(200);
  std::vector<std::uint8_t> before;
  const TFrameInfo shown = Shown(&before);
  QTest::keyClick(&window, Qt::Key_Escape);
  ASSERT_TRUE(window.IsFullScreen());
  TFFullScreen* full = window.FullScreenWindow();
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(full->isVisible());
  EXPECT_EQ(full->geometry(), window.screen()->geometry());
  EXPECT_TRUE(window.mi_FullScreen->isChecked());
  ASSERT_TRUE(WaitFor([&] { return Presents(full->RenderWindow()) > 0; })) << "blank full screen";

  // The snapshot is the picture on screen, named after the channel and its time.
  window.SetSnapshotPathChooser([&](QWidget*, const QString& proposed) {
    EXPECT_TRUE(proposed.contains("/Gate_North[2026-12-11][12.00.")) << proposed.toStdString();
    return QString::fromStdString(folder + "shot.bmp");
  });
  const std::string path = window.TakeSnapshotOfSelected();
  ASSERT_FALSE(path.empty()) << window.LastMessage().toStdString();
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  const TBitmapBytes expected = TDrawYUV::MakeBitmap(before.data(), shown.Width, shown.Height, true);
  EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
  int width = 0, height = 0;
  EXPECT_TRUE(TDrawYUV::GetBitmapSize(expected, width, height));
  EXPECT_EQ(width, 176);
  EXPECT_EQ(height, 144);

  // Frame back through the history kept across the switch.
  const int presents = Presents(full->RenderWindow());
  QTest::keyClick(full, Qt::Key_Left);
  ASSERT_TRUE(WaitFor([&] { return Shown().Stamp != shown.Stamp; }));
  EXPECT_EQ(FrameStepMs(Shown().Stamp, shown.Stamp), 40);
  EXPECT_TRUE(WaitFor([&] { return Presents(full->RenderWindow()) > presents; }));

  const int panelPresents = Presents(window.Panel(0)->RenderWindow());
  QTest::keyClick(full, Qt::Key_Escape);
  EXPECT_FALSE(window.IsFullScreen());
  EXPECT_FALSE(full->isVisible());
  EXPECT_TRUE(WaitFor([&] { return Presents(window.Panel(0)->RenderWindow()) > panelPresents; }))
      << "the panel did not get its picture back";
}

TEST_F(WindowModes, CloseFileEndsFullScreen) {
  ASSERT_TRUE(window.OpenFile(QString::fromStdString(package), true));
  window.StartPlayback();
  window.SetFullScreen(true);
  ASSERT_TRUE(window.FullScreenWindow()->isVisible());
  window.CloseFile();
  EXPECT_FALSE(window.IsFullScreen());
  EXPECT_FALSE(window.FullScreenWindow()->isVisible());
  EXPECT_FALSE(window.mi_FullScreen->isChecked());
}

// Esc inside the About box closes the box; full screen does not come up over it.
TEST_F(WindowModes, EscInsideAModalDialogIsTheDialogs) {
  bool sent = false;
  QTimer::singleShot(100, &window, [&] {
    if (auto* about = qobject_cast<TFAbout*>(QApplication::activeModalWidget())) {
      QTest::keyClick(about, Qt::Key_F1, Qt::ControlModifier);
      QTest::keyClick(about, Qt::Key_Escape);
      sent = true;
    }
  });
  QTimer::singleShot(4000, &window, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  QMetaObject::invokeMethod(window.mi_About, "trigger");
  EXPECT_TRUE(sent);
  EXPECT_FALSE(window.IsFullScreen());
  EXPECT_FALSE(window.ControlsHidden());
}

TEST_F(WindowModes, HiddenControlsComeBackWithAPanelClick) {
  ASSERT_TRUE(window.OpenFile(QString::fromStdString(package), true));
  window.StartPlayback();
  QTest::keyClick(&window, Qt::Key_F1, Qt::ControlModifier);
  ASSERT_TRUE(window.ControlsHidden());
  EXPECT_FALSE(window.menuBar()->isVisible());
  EXPECT_TRUE(window.mi_HideControls->isChecked());
  EXPECT_FALSE(window.pnl_Lower->isVisible());
  EXPECT_FALSE(window.FraPlaylist1->isVisible());
  window.Panel(0)->OnClick(window.Panel(0));
  EXPECT_FALSE(window.ControlsHidden());
  EXPECT_TRUE(window.menuBar()->isVisible());
  EXPECT_FALSE(window.mi_HideControls->isChecked());
  EXPECT_TRUE(window.pnl_Lower->isVisible());
  EXPECT_TRUE(window.FraPlaylist1->isVisible());
  EXPECT_EQ(window.spl_vertical->handleWidth(), 7);
}

// Authentication of the open package through the window's sources: success,
// then the corrupt frame's position once one byte of it changed.
TEST_F(WindowModes, AuthenticationOfAPackage) {
  const std::string copy = folder + "copy-package";
  ASSERT_TRUE(fs::copy_file(package, copy, fs::copy_options::overwrite_existing));
  ASSERT_TRUE(window.OpenFile(QString::fromStdString(copy), true));
  auto result = AuthenticateSources(window.Session().Splitter(), window.Session().Sources());
  EXPECT_EQ(result.Result, kAuthenticationSuccessful);
  auto* clip = dynamic_cast<TFileSource*>(window.Session().Sources().at(0));
  ASSERT_NE(clip, nullptr);
  const std::int64_t frame = clip->Index()->Frame(5).Offset;
  window.CloseFile();
  std::FILE* f = std::fopen(copy.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(::fseeko(f, frame + 3, SEEK_SET), 0);
  const int byte = std::fgetc(f);
  ASSERT_EQ(::fseeko(f, frame + 3, SEEK_SET), 0);
  std::fputc(byte ^ 0x20, f);
  std::fclose(f);
  ASSERT_TRUE(window.OpenFile(QString::fromStdString(copy), true));
  result = AuthenticateSources(window.Session().Splitter(), window.Session().Sources());
  EXPECT_EQ(result.FrameStatus, kFrameError);
  EXPECT_EQ(result.Result, "Frame at " + std::to_string(frame) + " corrupted\r\nFile corrupted");
}

}  // namespace
}  // namespace ospry
