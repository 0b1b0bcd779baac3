#pragma once
// Plays one or more pull sources in real time. On its own thread it reads
// encoded frames from the first source (the master), hands each to the frame
// event and sleeps until the next is due at the current speed. Every further
// source is a secondary kept on the master's time of day: after each master
// frame it delivers everything up to that time (synchronised play of several
// channels). Players never own or free their sources.
//
// Pacing: the player's clock restarts (sleep 0) after a pause, a speed change,
// a seek, a source change, a jump of more than 10 s between master stamps, or
// when the lag or lead exceeds 10 s of media time (10000 / |speed| ms of wall
// time). Otherwise the sleep after a frame is its media time since the
// restart divided by the speed, less the wall time since the restart.
//
// Backward play: from -1 to 0 the master reads key frames going back and the
// player completes each group (key frame first, then its following frames in
// forward order; the render throttle reverses them), then raises the
// group-end event: the group is complete and may be shown, newest picture
// first. Below -1 only key frames go out, one per tick. The next group is
// read only when this one is nearly shown: a lead before its oldest picture
// is due, the lead being one and a half times the wall time this group took
// to deliver (decode) plus 100 ms. So what is decoded ahead is one group plus the few
// pictures shown while the next one decodes, not a second whole group (at
// 1080p about 150 MB a group of 50). After the clock restarts, the first
// group's newest picture counts as due once the group is delivered, when it
// can first be shown. Not so after a pause or a change between slow
// backward speeds (the sources unchanged): the rest of what was delivered is
// still to be shown first, so the player asks the next-shown query for the
// next picture, counts it as due at the restart (the render throttle draws
// it then) and reads the next group the same lead before the oldest picture
// delivered is due. Read at once, the next group would be held beside the
// rest of the one before, and the player would stay that far ahead: about
// two groups. A change between slow speeds ends the wait for the next group,
// to work it out again. The end of the player cuts a group short. Backward
// play of a master just added (a clip moved to its end) passes over the clip's
// lone last frame unless it is a key frame: it comes again with the last
// group, and alone it cannot be decoded (or decodes against another clip's
// picture into a wrong one).
//
// Seeking: stream-header frames not read yet (a seek before the first frame,
// or from the end going backward) go out first, so that decoders that need
// them (the vendor decoder opens its library stream with one) can decode what
// follows the seek. Seek then moves every source to the key frame at or
// before the wanted time; the player raises the flush event (decoders reset,
// queued pictures drain), delivers the frames from that key frame up to the
// last frame whose stamp is at or before the wanted time without pacing,
// brings the secondary sources up to that time, and raises the flush event
// once more so that the target picture is shown at once. During the flush
// event LastFlushReason tells the two apart: after kTargetReached decoders
// must not be reset, or the frames after the target could not be decoded.
// Every seek that raised kSeekStarted raises kTargetReached, also when no
// frame came (the end of the clip), so handlers may hold back what comes
// between the two (the render throttle draws only the target). This holds
// while paused too: a paused seek delivers the whole run-up and stays paused.
//
// Synchronised play: a secondary whose next frames in the playing direction
// are stream-header frames delivers them before it may be sought to the
// master's time.
//
// Clip end: when the master has no frame left in the playing direction the
// clip-end event is raised every 100 ms until the source changes or the user
// stops; a secondary at its end raises it once per master frame.
//
// Threading:
// - The player thread (named "ospry-player") runs PlayerTick and raises every
//   event: OnFrame, OnFlush, OnGroupEnd and OnClipEnd; it also asks the
//   next-shown query. It never polls: while paused it
//   waits for a command, and between frames for the next one's due time or
//   a command that ends the wait (seek, pause, the end of the player).
// - Every other operation runs on the main thread (or from an event handler on
//   the player thread); Paused, StepPending, SeekTarget, Speed and
//   ResyncPending are atomics read by the next tick.
// - Lock (the player's lock) guards the source list and every call into a
//   source, from either thread: a tick holds it while it reads (a backward
//   group one frame at a time), so a source is
//   never read while the main thread removes or replaces it, and once
//   RemoveSource (or KeepFirstSources, RemoveAllSources) returns the tick
//   never touches the source again. It is never held while frames go to
//   OnFrame (a secondary's frames are read under it, then delivered) nor
//   while OnFlush or OnClipEnd run, so those handlers may change the
//   sources; a frame read before a source was removed may still be delivered
//   after. OnFrame handlers must not call operations that take Lock (source
//   changes, GetPosition, SetSpeed, Stop). No handler may
//   wait for the main thread (post to it instead): the main thread may be
//   waiting for Lock or, in the destructor, for the player thread.
// - Lock is also taken by GetPosition, SetSpeed and Stop, which call into the
//   sources; call them without holding the frame lock.
// - HandlerLock guards the four event handlers and the query; it is a leaf
//   lock never held while a handler runs. The query is asked without Lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CallbackThread.h"
#include "platform/Clock.h"
#include "viewer/sources/U_Interfaces.h"

namespace ospry {

class TFilePlayer final : public IVideoSourcePlayer {
public:
  // kManualTicks never starts the player thread; the owner (a test) calls
  // PlayerTick itself.
  enum class TThreadMode { kOwnThread, kManualTicks };
  enum class TFlushReason { kSeekStarted, kTargetReached };
  // newest: the stamp of the group's newest frame, the last one delivered.
  using TGroupEndEvent = std::function<void(TDateTime newest)>;
  // The stamp of the next picture to be shown of what was delivered; kNoTime
  // when nothing is left to show.
  using TNextShownQuery = std::function<TDateTime()>;

  explicit TFilePlayer(IClock& clock = SystemClock(), TThreadMode mode = TThreadMode::kOwnThread);
  // Constructs, then AddSource(source).
  TFilePlayer(IQuernBasicSource* source, IClock& clock = SystemClock(),
              TThreadMode mode = TThreadMode::kOwnThread);
  ~TFilePlayer() override;  // ends the player thread first
  TFilePlayer(const TFilePlayer&) = delete;
  TFilePlayer& operator=(const TFilePlayer&) = delete;

  void SetOnFrame(TPlayerFrameEvent handler) override;
  void SetOnFlush(TPlayerFlushEvent handler) override;
  void SetOnClipEnd(TPlayerClipEndEvent handler) override;
  // Backward play from -1 to 0: a group's frames (and the secondaries' of
  // the same tick) have all been delivered.
  void SetOnGroupEnd(TGroupEndEvent handler);
  // Slow backward play: asked when the clock restarts for a pause or a speed
  // change while a group delivered may still be shown. Without it the next
  // group is read at once.
  void SetNextShownQuery(TNextShownQuery query);

  void SeekAndPlay(TDateTime time) override;  // Seek, then Play
  void PlayAtSpeed(double speed) override;    // SetSpeed, then Play
  void Play() override;                       // unpauses
  void StepForward() override;                // one tick while paused
  void Stop() override;                       // pauses; every source to its start
  bool Pause() override;
  bool Resume() override;
  // Asks the next tick to seek (and to run while paused). False for kNoTime.
  bool Seek(TDateTime time) override;
  // Seeks delta from the current position at the next tick that runs (not
  // while paused). Nothing happens without a position.
  void SeekRelative(TDateTime delta) override;
  TDateTime GetPosition() override;  // the master's; kNoTime without sources
  // Returns once no read of the sources is in progress (a backward group
  // included); after a pause, none starts until play resumes.
  void WaitForRead();
  double GetSpeed() override;
  // A negative speed is refused (false) when a source cannot play backward;
  // 0 pauses and keeps the speed; otherwise sets it on every source and plays.
  bool SetSpeed(double speed) override;
  bool IsPaused() override;
  void SetPaused(bool value) override;
  void Faster() override;  // SetSpeed(speed + 1)
  void Slower() override;  // SetSpeed(speed - 1)
  std::string GetLastError() override;

  bool HasSource(IQuernBasicSource* source) override;
  // Accepts a video source that is not in the list yet and, while playing
  // backward, can play backward. Marks it active and sets its speed.
  bool AddSource(IQuernBasicSource* source) override;
  bool RemoveSource(IQuernBasicSource* source) override;
  void KeepFirstSources(int count) override;
  void KeepFirstSource() override;
  void RemoveAllSources() override;

  // One round of the player thread: seek or read and deliver, then sleep.
  void PlayerTick();
  // Valid during the flush event, on the player thread.
  TFlushReason LastFlushReason() const { return flushReason_.load(); }

private:
  struct TFrameSlot {
    std::int32_t SourceId = 0;
    TFrameHeader Header;
    std::vector<std::uint8_t> Data;
  };
  struct THandlers {
    std::shared_ptr<const TPlayerFrameEvent> Frame;
    std::shared_ptr<const TPlayerFlushEvent> Flush;
    std::shared_ptr<const TPlayerClipEndEvent> ClipEnd;
    std::shared_ptr<const TGroupEndEvent> GroupEnd;
    std::shared_ptr<const TNextShownQuery> NextShown;
  };

  THandlers Handlers();
  std::int64_t ReadAndDeliver(const THandlers& handlers, double speed, bool stepping);
  std::int64_t SeekAndRunUp(TDateTime target, const THandlers& handlers, double speed,
                            bool stepping);
  // Backward play from -1 to 0: the group after the master's key frame. The
  // start (under lock_) marks the position and skips past the key frame;
  // the frames are then read one per turn of lock_, so that the main
  // thread's calls never wait for a whole group (up to 64 MiB) to be read.
  bool StartGroupLocked(IQuernVideoSource* master);
  void ReadGroup(IQuernVideoSource* master, std::uint64_t epoch);
  // Read the stream-header frames next to the source's read position, the
  // ones met first reading forwards (before the first frame) or backwards
  // (after the last), into headers_ from index count on; return the new
  // count. Under lock_.
  std::size_t ReadHeadersForwardLocked(IQuernVideoSource* source, std::size_t count);
  std::size_t ReadHeadersBackwardLocked(IQuernVideoSource* source, std::size_t count);
  TFrameSlot& GroupSlot(std::size_t index);
  TFrameSlot& SecondarySlot(std::size_t index);
  std::int64_t PaceFrame(TDateTime stamp, double speed);
  // After a backward group from oldest to newest was delivered (its delivery
  // began at started): the wait until the next group is to be read.
  std::int64_t NextGroupDelay(TDateTime oldest, TDateTime newest, double speed, TDateTime started);
  // The clock restarts in slow backward play with the last group delivered
  // perhaps not yet shown: anchors the clock at the next picture to be shown
  // and sets the wait before the next group is read (0: read it now). False,
  // changing nothing, when nothing of it is left to show or that cannot be
  // known: the usual restart follows.
  bool HoldForGroupShown(const THandlers& handlers, double speed, std::int64_t& delayMs);
  void Deliver(const THandlers& handlers, const TFrameSlot& frame);
  void SyncOthers(TDateTime masterStamp, const THandlers& handlers, double speed, bool stepping);
  void RaiseFlush(const THandlers& handlers, TFlushReason reason);
  void SleepMs(std::int64_t ms);

  IClock& clock_;
  const TThreadMode mode_;

  std::mutex readLock_;  // held by a tick from its first read to its last (before lock_)
  std::mutex lock_;
  std::vector<IQuernVideoSource*> sources_;  // guarded by lock_
  // The master was just added and nothing of it read yet: going backward
  // from a clip's end, its first frame is the clip's last, which alone cannot
  // be decoded unless it is a key frame (it comes again with the last group).
  bool masterFresh_ = false;                 // guarded by lock_
  // Counts the source list's changes and rewinds (Stop): a group read
  // across them is dropped.
  std::uint64_t sourcesEpoch_ = 0;           // guarded by lock_
  // Counts every change of the source list (additions too) and rewinds.
  std::uint64_t sourceChanges_ = 0;          // guarded by lock_
  std::string lastError_;                    // guarded by lock_

  std::mutex handlerLock_;
  THandlers handlers_;  // guarded by handlerLock_

  std::atomic<bool> paused_{true};
  std::atomic<bool> stepPending_{false};
  std::atomic<bool> resyncPending_{false};
  std::atomic<TDateTime> seekTarget_{kNoTime};
  std::atomic<double> speed_{1.0};
  std::atomic<bool> terminating_{false};
  std::atomic<TFlushReason> flushReason_{TFlushReason::kSeekStarted};

  // Player thread only.
  TDateTime refWall_ = 0;
  TDateTime refStamp_ = 0;
  TDateTime lastStamp_ = 0;
  bool justResynced_ = false;
  bool anchorPending_ = false;  // the clock restarted; no backward group since
  // Slow backward play: the oldest frame of the group delivered last (kNoTime
  // when something else came after it), the speed and source list it was
  // read with, and the lead it asked for.
  TDateTime groupOldest_ = kNoTime;
  double groupSpeed_ = 0;
  std::uint64_t groupSourceChanges_ = 0;
  std::int64_t groupLeadMs_ = 0;
  TFrameSlot frame_;                        // the master frame of this tick
  std::vector<TFrameSlot> group_;           // frames of a group or run-up; reused
  std::size_t groupCount_ = 0;
  std::vector<TFrameSlot> secondaries_;     // secondary frames of a tick; reused
  std::vector<TFrameSlot> headers_;         // stream-header frames a seek would pass by
  std::vector<IQuernVideoSource*> clipEnds_;  // secondaries at their end this tick

  // Ends the player thread's waits: raised by every command that gives the
  // tick something to do (play, pause, step, seek, speed, a new source) and
  // by destruction.
  TWakeSignal wake_;
  TCallbackThread thread_;
};

}  // namespace ospry
