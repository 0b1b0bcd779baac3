#pragma once
// The clock that pacing code reads and sleeps on. Production code uses the
// system clock; tests pass a TManualClock so that timing rules are exact and
// no test sleeps for real.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/DateTime.h"

namespace ospry {

// What ends a worker's wait early: a command, a push, the end of the worker.
// Raise may come before the wait; it then ends the next wait at once (one
// pending flag, cleared by the wait it ends). Thread-safe.
class TWakeSignal {
public:
  void Raise();
  // Waits until raised, or at most ms when ms >= 0. True when raised.
  bool Wait(std::int64_t ms);

private:
  std::mutex lock_;
  std::condition_variable raised_;
  bool pending_ = false;  // guarded by lock_
};

class IClock {
public:
  virtual ~IClock() = default;
  // Local wall-clock date-time, millisecond resolution.
  virtual TDateTime Now() = 0;
  // Sleeps the calling thread; values <= 0 return at once (after yielding).
  virtual void SleepMs(std::int64_t ms) = 0;
  // Sleeps up to ms or until signal is raised. A clock that does not run by
  // itself (a test's) sleeps as SleepMs does, so its recorded sleeps stay
  // exact.
  virtual void WaitMs(std::int64_t ms, TWakeSignal& signal) {
    (void)signal;
    SleepMs(ms);
  }
  // Waits until signal is raised; a clock that does not run by itself sleeps
  // idleMs instead (its owner ticks by hand).
  virtual void WaitForSignal(TWakeSignal& signal, std::int64_t idleMs) {
    (void)signal;
    SleepMs(idleMs);
  }
};

class TSystemClock final : public IClock {
public:
  TDateTime Now() override;
  void SleepMs(std::int64_t ms) override;
  void WaitMs(std::int64_t ms, TWakeSignal& signal) override;
  void WaitForSignal(TWakeSignal& signal, std::int64_t idleMs) override;
};

// The process-wide system clock.
IClock& SystemClock();

// A clock that only moves when told to. SleepMs records the request and
// advances the time by it, so code under test sees its own sleeps pass.
// Thread-safe.
class TManualClock final : public IClock {
public:
  explicit TManualClock(TDateTime start = 46000.5) : now_(start) {}
  TDateTime Now() override;
  void SleepMs(std::int64_t ms) override;
  void AdvanceMs(double ms);
  void Set(TDateTime value);
  // Every SleepMs argument since the last call, oldest first.
  std::vector<std::int64_t> TakeSleeps();

private:
  std::mutex lock_;
  TDateTime now_;                   // guarded by lock_
  std::vector<std::int64_t> sleeps_;  // guarded by lock_
};

}  // namespace ospry
