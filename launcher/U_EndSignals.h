#pragma once
// Turns the signals that ask a program to end (SIGTERM from `kill` or a
// shutdown, SIGHUP at logout, SIGINT from a terminal) into a call on the main
// thread, so the launcher ends its viewer and removes its payloads exactly as
// when the user picks "Exit Ospry".
//
// The handler only writes the signal's number into a pipe (async-signal-safe);
// a socket notifier reads it in the event loop. One instance per process;
// destroying it puts the default handlers back.
//
// Threading: create, use and destroy on the main (GUI) thread.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace ospry::launcher {

class TEndSignals : public QObject {
  Q_OBJECT
public:
  // onSignal receives the signal number, on the main thread, once per
  // signal that arrives.
  explicit TEndSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
  ~TEndSignals() override;
  TEndSignals(const TEndSignals&) = delete;
  TEndSignals& operator=(const TEndSignals&) = delete;

  // False when the pipe or a handler could not be set up.
  bool Valid() const { return notifier_ != nullptr; }

private:
  void ReadSignals();

  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ospry::launcher
