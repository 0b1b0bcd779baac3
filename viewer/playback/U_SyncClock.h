#pragma once
// The common clock of the render throttles of synchronised play. On its own
// a throttle paces from its first picture and the length of its queue, so
// channels whose decoders got going at different moments (on a loaded
// machine their first pictures came up to a quarter of a second apart) would
// show the same moment at different times until their queues evened out.
// With one anchor (a clock time and the stamp due then) every channel draws
// each picture when the anchor says its stamp is due, and a channel that
// comes late catches up at once instead of staying behind.
//
// The first throttle to draw after a resynchronisation (a seek, flush,
// pause or speed change, which every channel of synchronised play is given
// together) sets the anchor; the others take it up. A picture due more than
// a second ahead means the stamps jumped further than the player waits (a
// gap in the recording): it sets the anchor afresh. A late picture does only
// when it is more than ten seconds late, as far as the player lets its own
// clock lag (after a damaged stamp far ahead set the anchor, say): one
// channel a little behind must not hold the others back. While sound plays,
// the channel paced by it moves the anchor with every picture it draws, so
// the others keep to the sound heard too.
//
// Threading: any thread; the lock is a leaf.
#include <mutex>

#include "platform/DateTime.h"

namespace ospry {

class TSyncClock {
public:
  // The clock time at which a picture of stamp is due at speed (> 0), by the
  // anchor set at or after resyncAt (the caller's last resynchronisation);
  // with no such anchor, or one for another speed, or one that puts the
  // picture more than a second ahead of now or ten seconds behind, the
  // anchor becomes (now, stamp).
  TDateTime DueTime(TDateTime stamp, double speed, TDateTime resyncAt, TDateTime now);
  // Whether an anchor was set at or after resyncAt.
  bool AnchoredSince(TDateTime resyncAt);
  // The anchor becomes (now, stamp): a channel paced by the sound heard has
  // just drawn the picture of stamp, and the others keep to it.
  void Follow(TDateTime stamp, double speed, TDateTime now);

private:
  void AnchorLocked(TDateTime stamp, double speed, TDateTime now);

  std::mutex lock_;
  bool anchored_ = false;     // guarded by lock_
  TDateTime setAt_ = 0;       // guarded by lock_: when the anchor was set
  TDateTime anchorTime_ = 0;  // guarded by lock_
  TDateTime anchorStamp_ = 0; // guarded by lock_
  double speed_ = 0;          // guarded by lock_
};

}  // namespace ospry
