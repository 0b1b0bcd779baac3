#pragma once
// The drawing side of one view. Decoded pictures are queued in the display
// frame buffer and drawn on the throttle's own render thread when they are
// due; audio blocks go straight to the wave output. For slow backward play
// (speeds in [-1, 0)) pictures arrive as forward runs, one run per group of
// pictures going back in time; each run is collected in the staging buffer and
// moved (not copied) into the display buffer reversed when the player says the
// group is complete (FinishRun), or else when the next run starts. In this
// mode the display buffer frees each picture once the next is drawn, so the
// throttle holds the run being collected, what is still to be shown of the
// one before, and the picture on screen: with the player reading a group only
// when the one before is nearly shown, about one decoded group.
//
// Reversing the direction drops what is queued but keeps the picture on
// screen (ShownStamp, snapshots) until the first picture of the new
// direction replaces it.
//
// Pacing (the render thread never polls: with nothing queued, or paused, it
// waits until a push or a command raises its signal):
// - prebuffering: for up to one second after the render thread was started by
//   a push, drawing waits until four pictures are queued; not going backward:
//   in key-frame play (speeds below -1) the pictures come one per group and
//   each is shown when it comes, and in slow backward play a run is queued
//   whole once complete, so the last pictures of a run would wait for the
//   next run to be decoded; and not after a seek's run-up (the player paces
//   from the target picture on, so playing on does not stall);
// - forward (every speed outside [-1, 0)): after drawing, the thread sleeps for
//   the stamp gap to the previous picture divided by the speed, shortened by
//   5 ms for every queued picture above four and lengthened by 5 ms for every
//   one below; a gap of more than twice the previous one is not waited out
//   (10 ms); the sleep stays within [0, 10000] ms. It runs from when the
//   picture was meant to be drawn, not from when it was, so the time drawing
//   and waking take does not add up (a picture more than 100 ms late starts
//   the count afresh instead of being made up for with a burst);
// - synchronised play (a sync clock set, speeds above 0): a picture is drawn
//   when the clock the channels share says its stamp is due (U_SyncClock.h),
//   at once when that is past; nor does a throttle prebuffer once another
//   channel has set the clock since its last resynchronisation. A channel
//   paced by its sound (below) sets the clock with every picture it draws;
// - sound clock (speed 1 while sound plays): a picture is drawn when the
//   sound output's played position, mapped to stamps through the blocks
//   written, reaches the picture's stamp; so sound and pictures stay together
//   whatever the output's latency and rate. A picture more than a second from
//   the sound heard (or no sound playing: before it starts, after it ran dry)
//   falls back to the forward pacing. The sound queued at a flush, seek or
//   speed change is dropped when the next block comes (the output reopens);
//   of a seek's run-up only the newest block (the sound at the target) is
//   played, once the target is shown; a pause drops the queued sound at
//   once (the render thread closes the output);
// - backward clock (speeds in [-1, 0)): a picture is drawn when the time
//   source says it is due within 10 ms (or late), measured from the stamp of
//   the last resynchronisation; the sleep stays within [0, 10] ms. The first
//   run after switching into this mode is dropped when it holds the picture
//   that was on screen (it was just seen); any other first run is shown.
//
// Threading:
// - Push runs on the player thread (from the decoded-frame handler);
//   RenderAllPending and FinishRun too (from the player's flush, group-end
//   and clip-end handlers), and NextToShow (from its next-shown query).
// - RenderTick runs on the render thread (named "ospry-render").
// - SetSpeed, Flush, RenderNext, StepBack, PendingCount, SetWindowOverride,
//   Repaint and Snapshot run on the main thread; HeldPictures and
//   PeakHeldPictures on any thread.
// - StepForward runs on the main thread, HoldNextPicture on the main or the
//   player thread.
// - Lock (re-entrant) guards every field below marked so; it is held by Push,
//   Flush, RenderAllPending, SetSpeed, SetWindowOverride, StepForward,
//   HoldNextPicture, NextToShow and by the scheduling and drawing step of
//   RenderTick, never while sleeping. RenderNext, StepBack, PendingCount,
//   HeldPictures, Repaint and Snapshot use only the frame buffers' locks.
//   Lock order: this lock, then a frame buffer's lock. Sound blocks take only
//   the audio lock (then the wave output's), never this lock, so
//   opening or draining the output holds up no picture and no command. The
//   sound clock lock is a leaf guarding the written blocks' stamps (the
//   render thread reads the output's PlayedMs, which never waits, then it).
//   The sync clock's lock is a leaf taken under this lock.
// - Destruction stops the render thread first, then closes the sound output
//   without playing out what it queued; Push after that is ignored.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CallbackThread.h"
#include "platform/Clock.h"
#include "platform/Locks.h"
#include "platform/VideoOutput.h"
#include "platform/WaveOut.h"
#include "viewer/decoding/U_FrameInfo.h"
#include "viewer/playback/U_FrameBuffer.h"
#include "viewer/playback/U_SyncClock.h"
#include "viewer/playback/U_TimeSource.h"

namespace ospry {

class TRenderThrottle {
public:
  // kManualTicks never starts the render thread; the owner (a test) calls
  // RenderTick itself.
  enum class TThreadMode { kOwnThread, kManualTicks };

  // Turns a YV12 picture into bitmap file bytes and reports the bitmap's size;
  // supplied by the rendering layer.
  using TSnapshotMaker = std::function<bool(const std::uint8_t* picture, int width, int height,
                                            std::vector<std::uint8_t>& bitmap, int& bitmapWidth,
                                            int& bitmapHeight)>;

  // The display buffer owns one renderer from rendererFactory; audio goes to
  // one output from waveFactory. Either factory may be empty (or return null):
  // pictures are then queued but not drawn, audio is dropped.
  TRenderThrottle(TRendererFactory rendererFactory, TWaveOutputFactory waveFactory,
                  IClock& clock = SystemClock(), TThreadMode mode = TThreadMode::kOwnThread);
  ~TRenderThrottle();
  TRenderThrottle(const TRenderThrottle&) = delete;
  TRenderThrottle& operator=(const TRenderThrottle&) = delete;

  // Hands over one decoded frame; the payload is taken or copied
  // (TFramePayload). Pictures that cannot
  // be drawn (no size, or a payload shorter than the size needs) are dropped.
  void Push(const TFrameInfo& info, TFramePayload payload);
  // 0 pauses: pictures pushed while paused are drawn at once, except the rest
  // of a slow backward run being collected, which is collected and queued as
  // in play. Reversing the direction (also across a pause) discards what is
  // queued.
  void SetSpeed(double speed);
  // Discards every queued picture; the render thread waits for the next push.
  void Flush();
  // Synchronised play: pace by clock, shared with the other channels' throttles
  // (null: pace on its own). Main thread.
  void SetSyncClock(std::shared_ptr<TSyncClock> clock);
  // Draws every pending picture at once, so the last stays on screen; after
  // BeginRunUp only the last (the seek's target) is drawn.
  void RenderAllPending();
  // A seek's run-up follows (forward or paused): what is queued or kept is
  // let go, the run-up's pictures (a group of up to 64) are kept for
  // stepping back but not drawn, until RenderAllPending draws the target.
  // Called on the player thread (from the flush handler). False, changing
  // nothing, in backward play: its run-up is the group shown next.
  bool BeginRunUp();
  // Slow backward play: queues the run collected so far for drawing. Without
  // it a run waits for the next one to start. The session calls it when the
  // player has delivered a group, with the stamp of the group's newest frame
  // (lastStamp): the run is then queued as soon as that picture has come,
  // which a decoder on threads of its own (the vendor library) may deliver
  // later; if it never comes, the next run's start queues the run. Without
  // lastStamp the run is queued at once: backward play reached the start of
  // its list, or the last run would never be shown. Called on the player
  // thread (from the group-end and clip-end handlers).
  void FinishRun(TDateTime lastStamp = kNoTime);
  // Slow backward play: the stamp of the next picture to be shown, the first
  // queued or, with none queued, the newest of the run being collected (the
  // run's end when known); kNoTime when none is left. The player asks it
  // (through the session) when its clock restarts, to pace from it.
  TDateTime NextToShow();
  // Frame stepping while paused.
  bool RenderNext();
  // Paused: the next picture pushed is queued, not drawn; it is the one a
  // frame step will show, read ahead so that the step need not wait for the
  // decoder. A flush, a seek's run-up and a speed change cancel it.
  void HoldNextPicture();
  // A frame step while paused: draws the next queued picture or, with none
  // queued but a held one on its way, lets that one be drawn when it comes.
  // False when neither: the player must read the picture.
  bool StepForward();
  // False when no picture is kept behind the one on screen.
  bool StepBack();
  // The stamp of the picture on screen; kNoTime when there is none.
  TDateTime ShownStamp();
  // Told the stamp of every picture that comes on screen, on the thread that
  // draws it (render, player or main thread) with the display buffer's lock
  // held: handler may take only leaf locks. Set before the first push.
  void SetOnShown(std::function<void(TDateTime stamp)> handler);
  int PendingCount();
  // Speed 0 (paused); any thread.
  bool IsPaused();
  // Decoded pictures whose memory the throttle holds now (queued, collected,
  // on screen, kept for stepping back), and the most held at once since
  // construction, noted after every picture stored.
  int HeldPictures();
  int PeakHeldPictures();
  // While on, pictures pushed afterwards go to window; queued ones keep theirs.
  void SetWindowOverride(TWindowHandle window, bool on);
  // Moves the view to window: every picture held (on screen, kept for
  // stepping back, queued) is drawn there from now on and the picture on
  // screen is drawn there at once. With on, later pictures go there too
  // (SetWindowOverride); without, they keep the window they come with. Used
  // for full screen instead of a flush, so a paused view keeps its picture,
  // its snapshot and its frame-back history. Main thread.
  void MoveToWindow(TWindowHandle window, bool on);
  void Repaint();
  // A copy of the picture on screen, taken under the display buffer's lock.
  bool SnapshotPicture(TFrameInfo& info, std::vector<std::uint8_t>& picture);
  // The picture on screen as bitmap file bytes made by maker; bitmap is empty
  // and the size (0, 0) when there is no picture or the maker fails or throws.
  void Snapshot(const TSnapshotMaker& maker, std::vector<std::uint8_t>& bitmap, int& width,
                int& height);

  // One round of the render thread: prebuffer wait, draw when due, sleep.
  void RenderTick();
  // Whether a push has started the render thread and no flush stopped it.
  bool IsRenderThreadRunning();

private:
  bool ComputeDelay(std::int64_t& delayMs);  // under lock_
  // The wait after a draw paced by the stamp gap: delayMs from planned, when
  // that draw was meant to happen (kNoTime: now), less the time it comes
  // late; plans the next draw.
  std::int64_t WaitFromPlannedDraw(TDateTime planned, std::int64_t delayMs);  // under lock_
  void Resync(TDateTime stamp);              // under lock_
  // Paced by a clock (the sound heard, the sync clock) that puts the picture
  // of stamp leadMs ahead: true, to draw it now, within slackMs of due; else
  // a wait of at most sliceMs towards it. Under lock_.
  bool DrawWhenDue(TDateTime stamp, double leadMs, double slackMs, std::int64_t sliceMs, std::int64_t& delayMs);
  void AskResyncLocked();
  // A sync clock is set, anchored since the last resynchronisation was asked.
  bool SyncAnchored();
  // The prebuffer wait counts as prebufferWaitedMs gone already.
  void StartRenderThread(std::int64_t prebufferWaitedMs);  // under lock_
  void StopRenderThread();                   // under lock_
  // The collected run goes to the display buffer, reversed (or is dropped,
  // the first run around the picture on screen when backward play began).
  void QueueRunLocked();
  // Drops everything queued, collected or kept but the picture on screen.
  void DropQueuedLocked();
  void NoteHeldLocked();
  bool IsRunEnd(TDateTime stamp) const;     // under lock_
  void PlayAudio(const TFrameInfo& info, const std::uint8_t* payload);   // under audioLock_
  void WriteSound(const TFrameInfo& info, const std::uint8_t* payload);  // under audioLock_
  void SilenceIfAsked();  // render thread, no lock held
  // The stamp of the sound heard now; false when no sound plays.
  bool SoundStamp(TDateTime& stamp);
  void SleepMs(std::int64_t ms);

  IClock& clock_;
  const TThreadMode mode_;
  TRecursiveLock lock_;
  double speed_ = 0;                      // guarded by lock_
  int playedDirection_ = 0;               // guarded by lock_: of the last speed not 0 (1, -1; 0 none yet)
  bool backwardClockMode_ = false;        // guarded by lock_
  TTimeSource timeSource_;                // guarded by lock_
  std::int64_t lastIntervalMs_ = 0;       // guarded by lock_
  TFrameBuffer display_;                  // own lock
  TFrameBuffer staging_;                  // own lock; pushed only under lock_
  std::mutex audioLock_;                  // never held with lock_
  // Made once; called under audioLock_, except PlayedMs (render thread).
  const std::unique_ptr<IWaveOutput> wave_;
  TAudioFormat lastAudioFormat_;          // guarded by audioLock_
  // Set by flushes, seeks and speed changes: the queued sound is of the old
  // place; the next block reopens the output.
  std::atomic<bool> soundStale_{false};
  // The output is open (written under audioLock_). A pause asks the render
  // thread to close it at once: the sound it queued would otherwise play on
  // for a few hundred milliseconds after the pictures stopped.
  std::atomic<bool> soundOpen_{false};
  std::atomic<bool> silenceAsked_{false};
  // Counts flushes, seeks and speed changes; while a seek's run-up arrives
  // only its newest sound block is kept, and played when the run-up ends
  // unless the count moved on meanwhile.
  std::atomic<std::uint64_t> soundEpoch_{0};
  std::atomic<bool> soundRunUp_{false};
  std::vector<std::uint8_t> heldSound_;   // guarded by audioLock_
  TFrameInfo heldSoundInfo_;              // guarded by audioLock_
  std::uint64_t heldSoundEpoch_ = 0;      // guarded by audioLock_
  bool hasHeldSound_ = false;             // guarded by audioLock_
  struct TSoundBlock {
    double StartMs = 0;     // where it starts in the sound written since Open
    double DurationMs = 0;
    TDateTime Stamp = 0;
  };
  static constexpr std::size_t kSoundBlocksKept = 64;
  std::mutex soundClockLock_;             // leaf
  std::deque<TSoundBlock> soundBlocks_;   // guarded by soundClockLock_; the newest written
  double writtenSoundMs_ = 0;             // guarded by soundClockLock_
  TDateTime baseStamp_ = -1.0;            // guarded by lock_
  TDateTime lastShownStamp_ = -1.0;       // guarded by lock_
  // Forward pacing by stamp gaps: the clock time the next picture is meant
  // to be drawn, so each wait runs from there (kNoTime: the next draw starts
  // afresh).
  TDateTime plannedDraw_ = kNoTime;       // guarded by lock_
  bool holdNext_ = false;                 // guarded by lock_ (HoldNextPicture)
  TDateTime lastPushedStamp_ = 0;         // guarded by lock_
  std::atomic<TDateTime> resumeTime_{-1.0};  // written under lock_, read by the prebuffer wait
  bool resyncPending_ = true;             // guarded by lock_
  TDateTime resyncAskedAt_ = 0;           // guarded by lock_: when resyncPending_ was last set
  std::shared_ptr<TSyncClock> syncClock_; // guarded by lock_
  bool flushOnNextRun_ = false;           // guarded by lock_
  bool runUp_ = false;                    // guarded by lock_: a seek's run-up is arriving
  bool skipPrebuffer_ = false;            // guarded by lock_: the next start does not prebuffer
  std::atomic<bool> backward_{false};     // written under lock_, read by the prebuffer wait
  TDateTime oldPositionStamp_ = -1.0;     // guarded by lock_: on screen when backward play began
  TDateTime runFirstStamp_ = 0;           // guarded by lock_: oldest picture of the staged run
  TDateTime runEndStamp_ = kNoTime;       // guarded by lock_: the staged run is complete at this picture
  std::atomic<bool> destroying_{false};
  std::atomic<int> peakHeld_{0};          // written under lock_
  bool windowOverrideOn_ = false;         // guarded by lock_
  TWindowHandle overrideWindow_ = kNoWindow;  // guarded by lock_
  bool renderRunning_ = false;            // guarded by lock_
  // Ends the render thread's waits for work: raised by pushes, speed
  // changes, a finished run and destruction.
  TWakeSignal wake_;
  TCallbackThread renderThread_;
};

}  // namespace ospry
