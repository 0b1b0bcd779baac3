#include "viewer/ui/U_MainThreadCalls.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace ospry {

TMainThreadCalls::TMainThreadCalls(QObject* parent) : QObject(parent) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ >= 0) {
    wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, this, [this] { RunQueued(); });
  }
}

TMainThreadCalls::~TMainThreadCalls() {
  wakeNotifier_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TMainThreadCalls::Post(std::function<void()> call) {
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    first = queued_.empty();
    queued_.push_back(std::move(call));
  }
  // One wake for a run of posts: the main thread takes the whole queue.
  if (!first) return;
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    // Cannot fail short of a counter overflow, and then a wake is pending.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  } else {
    // Without a descriptor, Qt's queued call; dropped if this object goes first.
    QMetaObject::invokeMethod(this, [this] { RunQueued(); }, Qt::QueuedConnection);
  }
}

void TMainThreadCalls::RunQueued() {
  if (wakeFd_ >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
  }
  // One at a time: a call that runs a nested event loop (a message box) must
  // not let later posts overtake the calls queued before them.
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queued_.empty()) return;
      call = std::move(queued_.front());
      queued_.pop_front();
    }
    call();
  }
}

}  // namespace ospry
