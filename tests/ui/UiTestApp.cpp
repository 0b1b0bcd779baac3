#include "UiTestApp.h"

#include <QElapsedTimer>
#include <QThread>

namespace ospry::test {

QApplication& UiApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  // Kept until the process ends: closing the display unloads the GL driver,
  // after which the leak checker cannot name the driver's own allocations.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace ospry::test
