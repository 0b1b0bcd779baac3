// The viewer (Ospry): the skin, the application, the main window over the
// playback session, the message loop.
#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "viewer/decoding/U_DLLVendor.h"
#include "viewer/decoding/U_FfmpegLog.h"
#include "viewer/logging/U_LogManager.h"
#include "viewer/ui/F_Main.h"
#include "viewer/ui/U_TernTheme.h"
#include "viewer/ui/U_TimedRun.h"

namespace {

// Where the log configuration and the log files live. The viewer runs from
// the temporary folder, which the launcher empties after it; the user's state
// folder keeps the logs across runs ($XDG_STATE_HOME/ospry, else
// ~/.local/state/ospry; the program's folder when neither can be made).
std::string LogFolder() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::string(home) + "/.local/state";
  }
  if (!base.empty()) {
    const std::string folder = ospry::IncludeTrailingDelimiter(base) + "ospry/";
    if (ospry::CreateDirectories(folder)) return folder;
  }
  return ospry::ProgramFolder();
}

}  // namespace

int main(int argc, char** argv) {
  ospry::SetGlobalLogManager(std::make_unique<ospry::TLogManager>(LogFolder(), ospry::SystemClock()));
  // FFmpeg's complaints about damaged packets go to the log, not the terminal.
  ospry::RouteFfmpegLog(ospry::TFfmpegLogRoute::LogManager);
  ospry::SetSkin(std::make_unique<ospry::TTernTheme>());
  int result = 0;
  {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Ospry"));
    // The vendor library may fail to load on a player thread: the message box
    // goes up on the main thread.
    ospry::TDLLVendor::SetLoadFailureReporter([](const std::string& message) {
      const QString text = QString::fromStdString(message);
      QMetaObject::invokeMethod(qApp, [text] { QMessageBox::warning(nullptr, QStringLiteral("Ospry"), text); },
                                Qt::QueuedConnection);
    });
    ospry::TMainWindowOptions options;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) options.Path = arguments.at(1);
    {
      ospry::TFMain window(options);
      ospry::ArmTimedRun(window);
      window.show();
      result = app.exec();
    }
    ospry::TDLLVendor::SetLoadFailureReporter(nullptr);
    // The skin's pictures go while the application still exists.
    ospry::SetSkin(nullptr);
  }
  ospry::SetGlobalLogManager(nullptr);
  return result;
}
