/*
 * Signal handlers write each ending signal's number as one byte into a process-wide non-blocking
 * pipe; a socket notifier on its read end wakes the event loop, where ReadSignals drains the bytes
 * and hands each number to onSignal_.
 */
#include "launcher/U_EndSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ospry::launcher {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe the handler writes to; -1 while no instance exists.
int gSignalPipe[2] = {-1, -1};

void NoteSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // A full pipe drops the byte: one pending signal is enough to end.
  ssize_t ignored = ::write(gSignalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

TEndSignals::TEndSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  // While another instance holds the pipe, or when pipe2 fails, this returns with notifier_ null,
  // so Valid() is false and the destructor leaves the pipe alone.
  if (gSignalPipe[0] >= 0 || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kEndSignals) ::sigaction(number, &action, nullptr);
  notifier_ = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TEndSignals::ReadSignals);
}

TEndSignals::~TEndSignals() {
  if (notifier_ == nullptr) return;
  // Default handlers return before the pipe closes, so a late signal never writes to a closed
  // descriptor.
  for (int number : kEndSignals) ::signal(number, SIG_DFL);
  delete notifier_;
  ::close(gSignalPipe[0]);
  ::close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
}

void TEndSignals::ReadSignals() {
  unsigned char byte;
  while (::read(gSignalPipe[0], &byte, 1) == 1)
    if (onSignal_) onSignal_(byte);
}

}  // namespace ospry::launcher
