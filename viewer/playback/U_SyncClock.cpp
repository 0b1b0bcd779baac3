/*
 * Keeps one anchor (clock time, stamp, speed) under a mutex: DueTime projects a stamp's due time
 * from it, or re-anchors at now when it is older than resyncAt, for another speed or too far off;
 * Follow always re-anchors.
 */
#include "viewer/playback/U_SyncClock.h"

namespace ospry {

namespace {
constexpr TDateTime kMaxLead = 1000 / kMsPerDay;  // one second
constexpr TDateTime kMaxLag = 10000 / kMsPerDay;  // as far as the player lags before it starts afresh
}  // namespace

TDateTime TSyncClock::DueTime(TDateTime stamp, double speed, TDateTime resyncAt, TDateTime now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (anchored_ && setAt_ >= resyncAt && speed_ == speed) {
    // At speed 2, a stamp one second past the anchor is due half a second after anchorTime_.
    const TDateTime due = anchorTime_ + (stamp - anchorStamp_) / speed;
    if (due - now <= kMaxLead && now - due <= kMaxLag) return due;
  }
  // The stamp becomes the anchor, so it is due now.
  AnchorLocked(stamp, speed, now);
  return now;
}

void TSyncClock::Follow(TDateTime stamp, double speed, TDateTime now) {
  std::lock_guard<std::mutex> guard(lock_);
  AnchorLocked(stamp, speed, now);
}

void TSyncClock::AnchorLocked(TDateTime stamp, double speed, TDateTime now) {
  anchored_ = true;
  setAt_ = now;
  anchorTime_ = now;
  anchorStamp_ = stamp;
  speed_ = speed;
}

bool TSyncClock::AnchoredSince(TDateTime resyncAt) {
  std::lock_guard<std::mutex> guard(lock_);
  return anchored_ && setAt_ >= resyncAt;
}

}  // namespace ospry
