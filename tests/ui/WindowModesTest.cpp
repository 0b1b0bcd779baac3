// The main window's dialog side end to end, on a private X server: packages
// written by ospry-pack from media encoded at test time, driven through the
// play control bar and the keys as a user drives them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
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

#include "tests/ui/MainWindowFixtures.h"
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
#include "viewer/ui/Fra_Views.h"
#include "viewer/ui/U_SourceAuthentication.h"

namespace ospry {
namespace {

namespace fs = std::filesystem;

using test::TFixtures;
using test::WaitFor;

class WindowModes : public test::TShownMainWindowTest {
protected:
  ~WindowModes() override { window.SetFullScreen(false); }

  static void SetUpTestSuite() {
    fixtures = new TFixtures("ospry-modes");
    const std::string input = fixtures->Media("gate.mkv", 250);
    package = fixtures->Pack({input}, "--channel 'Gate/North' --start '2026-12-11 12:00:00'", "gate-package");
    twoChannels = fixtures->Pack({input, input}, "--mode sync --channel Gate --channel Yard --start '2026-12-11 12:00:00'",
                                 "two-package");
  }
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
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

  static TFixtures* fixtures;
  static std::string package, twoChannels;
};

TFixtures* WindowModes::fixtures = nullptr;
std::string WindowModes::package;
std::string WindowModes::twoChannels;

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
    return QString::fromStdString(fixtures->Path("shot.bmp"));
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

// Backward play at -1 from the middle of the clip shows the pictures of
// several groups, each group's in reverse order, frame by frame.
TEST_F(WindowModes, BackPlayShowsThePicturesInReverseOrder) {
  ASSERT_TRUE(window.OpenFile(QString::fromStdString(package), true));
  window.StartPlayback();
  ASSERT_TRUE(WaitFor([&] { return Shown().Stamp > 0; }));
  const TDateTime first = Shown().Stamp;
  window.Session().Seek(first + 150 * 40.0 / kMsPerDay);
  ASSERT_TRUE(WaitFor([&] { return FrameStepMs(first, Shown().Stamp) >= 140 * 40; }));
  TFraPlayControl& bar = *window.PlayControl();
  const TDateTime turn = Shown().Stamp;
  bar.btn_backPlay->click();
  ASSERT_EQ(window.Session().Player(0)->GetSpeed(), -1.0);
  EXPECT_EQ(bar.GetStateName(), "Backplay");
  // (Between the flush of the turn and the first backward picture the
  // throttle has no picture: stamp 0.)
  ASSERT_TRUE(WaitFor([&] {
    const TDateTime now = Shown().Stamp;
    return now > 0 && now < turn;
  }));
  std::vector<TDateTime> shown{Shown().Stamp};
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 1500) {
    QTest::qWait(5);
    const TDateTime now = Shown().Stamp;
    if (now > 0 && now != shown.back()) shown.push_back(now);
  }
  ASSERT_GE(shown.size(), 15u) << "too few pictures for more than one group";
  for (std::size_t i = 1; i < shown.size(); ++i) {
    const std::int64_t back = FrameStepMs(shown[i], shown[i - 1]);
    EXPECT_GT(back, 0) << "picture " << i << " is not earlier than the one before";
    EXPECT_EQ(back % 40, 0) << "picture " << i << " is not on a frame's time";
  }
}

// Resize to video before the first picture changes nothing (the aspect of
// a 0 size is no number); with a picture the views take its aspect.
TEST_F(WindowModes, ResizeToVideoWaitsForThePicture) {
  ASSERT_TRUE(window.OpenFile(QString::fromStdString(package), true));
  const QSize size = window.size();
  const QSize views = window.FraViews1->size();
  window.mi_RTS->trigger();
  for (const QSize& picture : {QSize(0, 0), QSize(176, 0), QSize(0, 144)}) window.ResizeFormToVideo(picture.width(), picture.height());
  QTest::qWait(100);
  EXPECT_EQ(window.size(), size);
  EXPECT_EQ(window.FraViews1->size(), views);

  window.StartPlayback();
  ASSERT_TRUE(WaitFor([&] { return Shown().Stamp > 0; }));
  window.mi_RTS->trigger();
  // A 176 x 144 picture would make the window narrower than the play control
  // bar: the views grow to the window's least width, keeping 176:144.
  const auto fitted = [&] {
    const QSize views = window.FraViews1->size();
    return views.width() >= 176 && std::abs(views.width() * 144 - views.height() * 176) <= 176 &&
           window.width() <= window.minimumSizeHint().width() + 1;
  };
  EXPECT_TRUE(WaitFor(fitted)) << window.FraViews1->width() << " x " << window.FraViews1->height() << ", window "
                               << window.width() << ", least " << window.minimumSizeHint().width();
  const QRect bar = window.PlayControl()->Img_Sound->geometry();
  EXPECT_LE(bar.right(), window.PlayControl()->width()) << "the sound button left the bar";
}

// Sound only at normal speed, on the bar as in the session.
TEST_F(WindowModes, SoundButtonOnlyAtNormalSpeed) {
  ASSERT_TRUE(window.OpenFile(QString::fromStdString(package), true));
  window.StartPlayback();
  TFraPlayControl& bar = *window.PlayControl();
  bar.Img_Sound->click();
  EXPECT_TRUE(window.Session().SoundEnabled());
  EXPECT_EQ(bar.Img_Sound->Hint(), "Turn off sound");
  bar.btn_Faster->click();
  EXPECT_FALSE(window.Session().SoundEnabled());
  EXPECT_EQ(bar.Img_Sound->Hint(), "Turn on sound");
  bar.Img_Sound->click();
  EXPECT_FALSE(window.Session().SoundEnabled());
  EXPECT_EQ(bar.Img_Sound->Hint(), "Turn on sound");
  bar.btn_Play->click();
  bar.Img_Sound->click();
  EXPECT_TRUE(window.Session().SoundEnabled());
}

// Esc and Ctrl+F1 have one path, the key hook: no menu item binds them, each
// press acts once, and an open menu keeps its keys.
TEST_F(WindowModes, EscAndCtrlF1ActOnceAndNotInAnOpenMenu) {
  for (QAction* action : window.findChildren<QAction*>()) {
    EXPECT_NE(action->shortcut(), QKeySequence(Qt::Key_Escape)) << action->text().toStdString();
    EXPECT_NE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F1)) << action->text().toStdString();
  }
  EXPECT_EQ(window.mi_FullScreen->text(), "Full Screen\tEsc");
  EXPECT_EQ(window.mi_HideControls->text(), "Hide Controls \tCtrl+F1");

  QTest::keyClick(&window, Qt::Key_Escape);
  ASSERT_TRUE(window.IsFullScreen());
  QTest::keyClick(window.FullScreenWindow(), Qt::Key_Escape);
  EXPECT_FALSE(window.IsFullScreen());
  window.activateWindow();
  QTest::keyClick(&window, Qt::Key_F1, Qt::ControlModifier);
  EXPECT_TRUE(window.ControlsHidden());
  QTest::keyClick(&window, Qt::Key_F1, Qt::ControlModifier);
  EXPECT_FALSE(window.ControlsHidden());

  window.mi_View->popup(window.mapToGlobal(QPoint(20, 20)));
  ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == window.mi_View; }));
  QTest::keyClick(window.mi_View, Qt::Key_F1, Qt::ControlModifier);
  QTest::keyClick(window.mi_View, Qt::Key_Escape);
  EXPECT_TRUE(WaitFor([&] { return !window.mi_View->isVisible(); })) << "Esc did not close the menu";
  EXPECT_FALSE(window.IsFullScreen());
  EXPECT_FALSE(window.ControlsHidden());
}

// Full screen with two channels: the selected one is drawn there, the other
// keeps drawing into its panel; Esc gives the selected one its panel back.
TEST_F(WindowModes, FullScreenShowsTheSelectedChannelOnly) {
  ASSERT_TRUE(window.OpenFile(QString::fromStdString(twoChannels), true));
  window.StartPlayback();
  ASSERT_EQ(window.PanelCount(), 2);
  window.PlayControl()->img_Sync->click();  // synchronised play off: the selection may change
  ASSERT_FALSE(window.Session().SyncPlay());
  ASSERT_TRUE(window.SelectChannel(1));
  ASSERT_TRUE(WaitFor([&] { return Presents(window.Panel(1)->RenderWindow()) > 0; }));
  QTest::keyClick(&window, Qt::Key_Escape);
  ASSERT_TRUE(window.IsFullScreen());
  TRenderWindow* full = window.FullScreenWindow()->RenderWindow();
  ASSERT_TRUE(WaitFor([&] { return Presents(full) > 5; })) << "the selected channel is not on the full screen";
  const int first = Presents(window.Panel(0)->RenderWindow());
  const int second = Presents(window.Panel(1)->RenderWindow());
  QTest::qWait(500);
  EXPECT_GT(Presents(window.Panel(0)->RenderWindow()), first) << "the other channel stopped in its panel";
  EXPECT_EQ(Presents(window.Panel(1)->RenderWindow()), second) << "the selected channel still draws in its panel";
  QTest::keyClick(window.FullScreenWindow(), Qt::Key_Escape);
  ASSERT_FALSE(window.IsFullScreen());
  EXPECT_TRUE(WaitFor([&] { return Presents(window.Panel(1)->RenderWindow()) > second + 5; }));
  const int afterFull = Presents(full);
  QTest::qWait(300);
  EXPECT_EQ(Presents(full), afterFull) << "the full-screen window still gets pictures";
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
  const std::string copy = fixtures->Path("copy-package");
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
