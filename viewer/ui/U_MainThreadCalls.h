#pragma once
// TMainThreadCalls: hands calls from worker threads (the session's players,
// the authentication run) to the main thread, in the order posted.
//
// The calls wait in a queue under a std::mutex and an eventfd wakes the main
// thread's event loop, which runs them. Qt's own queued invocations would do
// the same, but they hand over through Qt's internal locks, which thread
// checkers cannot see; with this queue the hand-over is visible, so a real
// race in what the calls touch is not lost among false reports.
//
// Threading: made, destroyed and run on the main thread; Post from any
// thread. Calls still queued when it is destroyed are dropped. Whoever posts
// must have stopped posting (its threads joined) before it is destroyed.
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace ospry {

class TMainThreadCalls final : public QObject {
public:
  explicit TMainThreadCalls(QObject* parent = nullptr);
  ~TMainThreadCalls() override;
  TMainThreadCalls(const TMainThreadCalls&) = delete;
  TMainThreadCalls& operator=(const TMainThreadCalls&) = delete;

  // Queues call to run on the main thread. Any thread.
  void Post(std::function<void()> call);

private:
  void RunQueued();

  std::mutex lock_;
  std::deque<std::function<void()>> queued_;  // guarded by lock_
  int wakeFd_ = -1;                            // eventfd counter; written by Post, read on the main thread
  std::unique_ptr<QSocketNotifier> wakeNotifier_;
};

}  // namespace ospry
