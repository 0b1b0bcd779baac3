/*
 * Implements the system clock on the standard thread library, the one-flag wake signal its waits
 * use, and the manual test clock, whose sleeps only record the request and advance a stored
 * date-time.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace ospry {

TDateTime TSystemClock::Now() { return NowDateTime(); }

void TSystemClock::SleepMs(std::int64_t ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TSystemClock::WaitMs(std::int64_t ms, TWakeSignal& signal) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  signal.Wait(ms);
}

void TSystemClock::WaitForSignal(TWakeSignal& signal, std::int64_t idleMs) {
  (void)idleMs;
  // idleMs only matters to clocks that do not run by themselves; here the wait has no time limit.
  signal.Wait(-1);
}

void TWakeSignal::Raise() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The flag is set under the lock, so a waiter between checking it and blocking cannot miss the
    // raise.
    pending_ = true;
  }
  raised_.notify_all();
}

bool TWakeSignal::Wait(std::int64_t ms) {
  std::unique_lock<std::mutex> guard(lock_);
  if (ms < 0)
    raised_.wait(guard, [this] { return pending_; });
  else
    raised_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return pending_; });
  const bool raised = pending_;
  // Clearing the flag makes one Raise end one wait; a timeout leaves it false, so Wait returns
  // false.
  pending_ = false;
  return raised;
}

IClock& SystemClock() {
  static TSystemClock clock;
  return clock;
}

TDateTime TManualClock::Now() {
  std::lock_guard<std::mutex> guard(lock_);
  return now_;
}

void TManualClock::SleepMs(std::int64_t ms) {
  std::lock_guard<std::mutex> guard(lock_);
  sleeps_.push_back(ms);
  // 500 ms adds 500/86400000 of a day; zero and negative requests are recorded but leave the time
  // unchanged.
  if (ms > 0) now_ += ms / kMsPerDay;
}

void TManualClock::AdvanceMs(double ms) {
  std::lock_guard<std::mutex> guard(lock_);
  now_ += ms / kMsPerDay;
}

void TManualClock::Set(TDateTime value) {
  std::lock_guard<std::mutex> guard(lock_);
  now_ = value;
}

std::vector<std::int64_t> TManualClock::TakeSleeps() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::int64_t> out;
  out.swap(sleeps_);
  return out;
}

}  // namespace ospry
