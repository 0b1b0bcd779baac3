// The launcher: the program a clip package runs.
#include <QApplication>

#include "launcher/F_Main.h"
#include "launcher/U_EndSignals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Ospry"));
  // The window is never shown; ending is decided by the viewer and the menu.
  app.setQuitOnLastWindowClosed(false);
  // Asked to end (kill, logout, shutdown): leave the loop like "Exit Ospry",
  // so the window's destruction ends the viewer and removes the payloads.
  int endSignal = 0;
  ospry::launcher::TEndSignals endSignals([&](int number) {
    if (endSignal == 0) endSignal = number;
    app.quit();
  });
  ospry::launcher::TFMain form;
  if (!form.LaunchError().empty()) return 1;
  QObject::connect(&form, &ospry::launcher::TFMain::Closed, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  const int code = app.exec();
  return endSignal != 0 ? 128 + endSignal : code;
}
