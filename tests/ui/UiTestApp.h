#pragma once
// The one QApplication of the user-interface tests, made on first use (the
// platform comes from QT_QPA_PLATFORM, which the test's wrapper sets).
#include <QApplication>

#include <functional>

namespace ospry::test {

QApplication& UiApp();

// Runs the event loop until done() is true or timeoutMs passed; true when done.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace ospry::test
