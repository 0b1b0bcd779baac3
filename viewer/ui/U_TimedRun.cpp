/*
 * Arms a one-shot timer on the main window. When it fires, it can save a grab of the window's area
 * of the screen, then prints a report of the playback session and closes the window. ArmTimedRun
 * reads the environment and schedules the lambda. Report walks the session's channels alongside
 * the window's panels of the same index.
 */
#include "viewer/ui/U_TimedRun.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "viewer/render/U_RenderWindow.h"
#include "viewer/ui/F_Main.h"
#include "viewer/ui/Fra_ClickPanel.h"

namespace ospry {

namespace {

// Prints one line per session channel. Its picture count is the sum of the OpenGL and raster
// presents of that channel's panel render window, or 0 when the panel or its render window is
// absent. Then it prints the texts of three status labels.
void Report(TFMain& window) {
  TPlaySession& session = window.Session();
  std::printf("channels: %d\n", session.ChannelCount());
  for (int channel = 0; channel < session.ChannelCount(); ++channel) {
    const TChannelInfo info = session.Channel(channel);
    int pictures = 0;
    if (TFraClickPanel* panel = window.Panel(channel); panel && panel->RenderWindow()) {
      const TRenderWindowStats& stats = panel->RenderWindow()->Stats();
      pictures = stats.openGlPresents + stats.rasterPresents;
    }
    std::printf("  %s: %s, %d pictures shown, state %s\n", info.Caption.c_str(),
                info.Source ? info.Source->GetDisplayName().c_str() : "(none)", pictures,
                info.State.c_str());
  }
  std::printf("%s\n%s\n%s\n", window.sp_time->text().toStdString().c_str(),
              window.sp_dvr->text().toStdString().c_str(), window.sp_channel->text().toStdString().c_str());
  std::fflush(stdout);
}

}  // namespace

bool ArmTimedRun(TFMain& window) {
  const char* secondsText = std::getenv("OSPRY_RUN_SECONDS");
  // atof yields 0 for text that is not a number, so an unset, non-numeric, zero or negative value
  // leaves the run unarmed; for example, "2.5" arms a 2500 ms timer.
  const double seconds = secondsText ? std::atof(secondsText) : 0;
  if (seconds <= 0) return false;
  const char* screenshot = std::getenv("OSPRY_RUN_SCREENSHOT");
  const QString screenshotPath = screenshot ? QString::fromLocal8Bit(screenshot) : QString();
  // The window is the timer's context object, so the lambda is not called once the window is
  // destroyed; the window is captured by reference and the path by value.
  QTimer::singleShot(static_cast<int>(seconds * 1000), &window, [&window, screenshotPath] {
    if (!screenshotPath.isEmpty()) {
      // The whole screen: render windows draw with OpenGL, which a widget
      // grab would miss.
      QScreen* screen = window.screen();
      // Grabs the window's frame rectangle out of the whole screen (window id 0); without a screen
      // it falls back to the widget's own grab.
      const QPixmap shot = screen ? screen->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(),
                                                       window.frameGeometry().width(),
                                                       window.frameGeometry().height())
                                  : window.grab();
      // A failed save is silent; only a saved screenshot is reported.
      if (shot.save(screenshotPath)) std::printf("screenshot: %s\n", screenshotPath.toStdString().c_str());
    }
    Report(window);
    // Report runs before close, while the session, panels and labels still exist.
    window.close();
  });
  return true;
}

}  // namespace ospry
