#include "viewer/playback/U_RenderThrottle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ospry {
namespace {

constexpr int kFrameBufferCapacity = 16;
constexpr int kPrebufferPictures = 4;
// A seek's run-up kept for frame back: one group of pictures at most.
constexpr int kRunUpHistory = 64;
constexpr std::int64_t kPrebufferMs = 1000;
constexpr std::int64_t kPollMs = 10;
constexpr std::int64_t kMaxForwardDelayMs = 10000;
constexpr std::int64_t kMaxBackwardDelayMs = 10;
constexpr std::int64_t kQueueCorrectionMs = 5;
// A draw paced by the stamp gaps that comes later than this after it was
// meant to is not made up for by the following ones (no burst after a stall).
constexpr double kMaxPacingDebtMs = 100;
// Long sleeps are cut into slices so that destruction never waits long.
constexpr std::int64_t kSleepSliceMs = 100;
// A decoder's picture carries its frame's stamp to within a millisecond.
constexpr TDateTime kRunEndTolerance = 1.0 / kMsPerDay;
// While sound plays, a picture is drawn once the sound heard is within this
// much of its stamp; a picture further than kSoundSyncRangeMs from the sound
// (another place of the clip, a gap in the sound) is paced by the clock.
constexpr double kSoundDrawSlackMs = 2;
constexpr double kSoundSyncRangeMs = 1000;
constexpr std::int64_t kSoundWaitSliceMs = 20;
// Synchronised play: a picture is drawn within this of when it is due, and
// the render thread waits for it in slices no longer than this.
constexpr double kSyncDrawSlackMs = 1;
constexpr std::int64_t kSyncWaitSliceMs = 40;

std::unique_ptr<IYuvRenderer> MakeRenderer(const TRendererFactory& factory) {
  return factory ? factory() : nullptr;
}

}  // namespace

TRenderThrottle::TRenderThrottle(TRendererFactory rendererFactory, TWaveOutputFactory waveFactory,
                                 IClock& clock, TThreadMode mode)
    : clock_(clock),
      mode_(mode),
      timeSource_(clock),
      display_(kFrameBufferCapacity, MakeRenderer(rendererFactory)),
      staging_(kFrameBufferCapacity, nullptr),
      wave_(waveFactory ? waveFactory() : nullptr),
      renderThread_([this] { RenderTick(); }, "ospry-render") {}

TRenderThrottle::~TRenderThrottle() {
  destroying_ = true;
  renderThread_.Terminate();
  wake_.Raise();
  renderThread_.WaitFor();
  // The sound still queued is dropped: closing must not wait for it to play.
  std::lock_guard<std::mutex> guard(audioLock_);
  if (wave_) wave_->CloseNow();
}

void TRenderThrottle::Push(const TFrameInfo& info, TFramePayload payload) {
  if (info.IsAudio) {
    // Sound takes only the audio lock: opening an output (or draining the
    // old one on a format change) can take long, and the pictures' lock must
    // stay free for the main thread and the render thread meanwhile.
    std::lock_guard<std::mutex> guard(audioLock_);
    if (!destroying_) PlayAudio(info, payload);
    return;
  }
  std::lock_guard<TRecursiveLock> guard(lock_);
  if (destroying_) return;
  TFrameInfo frame = info;
  if (windowOverrideOn_) frame.Window = overrideWindow_;
  if (!IsDrawablePicture(frame) || payload == nullptr) return;
  if (runUp_) {
    // Only the newest stays pending: the older ones are passed over, kept
    // for stepping back.
    display_.Push(frame, payload);
    display_.SkipPending(1);
    lastPushedStamp_ = frame.Stamp;
    return;
  }
  if (!renderRunning_) {
    // After a run-up the first picture is on screen already and the player
    // paces from it: waiting for four more would stall.
    StartRenderThread(skipPrebuffer_ ? kPrebufferMs : 0);
    skipPrebuffer_ = false;
  }
  // Paused while a slow backward run was coming (the player delivers a
  // group whole): its rest is collected too. Drawn at once it would step the
  // paused screen through what is queued and then show forwards.
  const bool collecting = (speed_ >= -1.0 && speed_ < 0.0) || (speed_ == 0.0 && staging_.Count() > 0);
  if (collecting) {
    // A run normally ends with FinishRun; without it, the next run's start
    // ends it.
    if (frame.Stamp < lastPushedStamp_) QueueRunLocked();
    if (staging_.Count() == 0) runFirstStamp_ = frame.Stamp;
    staging_.Push(frame, payload);
    lastPushedStamp_ = frame.Stamp;
    if (IsRunEnd(frame.Stamp)) QueueRunLocked();
  } else {
    display_.Push(frame, payload);
  }
  NoteHeldLocked();
  if (speed_ == 0.0 && !collecting) {
    if (holdNext_)
      holdNext_ = false;
    else
      display_.RenderNext();
  }
  lastPushedStamp_ = frame.Stamp;
  wake_.Raise();
}

bool TRenderThrottle::IsRunEnd(TDateTime stamp) const {
  return runEndStamp_ != kNoTime && std::fabs(stamp - runEndStamp_) <= kRunEndTolerance;
}

void TRenderThrottle::QueueRunLocked() {
  if (staging_.Count() == 0) return;
  // An awaited end outside this run is that of a run still to come (its
  // pictures come after this one's from a decoder on threads of its own).
  if (runEndStamp_ != kNoTime && runFirstStamp_ - kRunEndTolerance <= runEndStamp_ &&
      runEndStamp_ <= lastPushedStamp_ + kRunEndTolerance)
    runEndStamp_ = kNoTime;
  if (flushOnNextRun_) {
    flushOnNextRun_ = false;
    // Only the run around the picture that was on screen when backward play
    // began is dropped: it was just seen. A run elsewhere, such as a clip's
    // last group after a jump to its end, is the first thing to show, and
    // dropping it would leave the screen still for a group.
    const bool aroundOldPosition = oldPositionStamp_ >= 0 && runFirstStamp_ <= oldPositionStamp_ &&
                                   oldPositionStamp_ <= lastPushedStamp_;
    if (aroundOldPosition) {
      DropQueuedLocked();
      return;
    }
  }
  display_.MoveAllFrom(staging_);
  if (!renderRunning_) {
    resumeTime_ = clock_.Now();
    renderRunning_ = true;
    if (mode_ == TThreadMode::kOwnThread) renderThread_.Resume();
  }
  wake_.Raise();
}

void TRenderThrottle::DropQueuedLocked() {
  StopRenderThread();
  runEndStamp_ = kNoTime;
  soundRunUp_ = false;
  runUp_ = false;
  display_.ClearKeepingShown();
  staging_.Clear();
  AskResyncLocked();
}

void TRenderThrottle::NoteHeldLocked() {
  peakHeld_ = std::max(peakHeld_.load(), display_.StoredPictures() + staging_.StoredPictures());
}

int TRenderThrottle::HeldPictures() { return display_.StoredPictures() + staging_.StoredPictures(); }

int TRenderThrottle::PeakHeldPictures() { return peakHeld_; }

void TRenderThrottle::PlayAudio(const TFrameInfo& info, const std::uint8_t* payload) {
  if (!info.AudioFormat.Valid || !wave_) return;
  const std::uint64_t epoch = soundEpoch_;
  if (soundRunUp_) {
    // A seek's run-up: its sound is not heard, except the newest block,
    // which holds the sound at the target; it waits for the run-up's end.
    if (payload == nullptr || info.DataSize <= 0) return;
    try {
      heldSound_.assign(payload, payload + info.DataSize);
    } catch (...) {
      return;  // no memory for the block: the sound starts with the next one
    }
    heldSoundInfo_ = info;
    heldSoundEpoch_ = epoch;
    hasHeldSound_ = true;
    return;
  }
  if (hasHeldSound_) {
    hasHeldSound_ = false;
    // Only when no flush or other seek came since.
    if (heldSoundEpoch_ == epoch) WriteSound(heldSoundInfo_, heldSound_.data());
  }
  WriteSound(info, payload);
}

void TRenderThrottle::WriteSound(const TFrameInfo& info, const std::uint8_t* payload) {
  if (!info.AudioFormat.Valid) return;
  // After a seek, a flush or a speed change the sound still queued belongs
  // to the old place: it is dropped, not played out.
  const bool stale = soundStale_.exchange(false);
  if (stale || !(info.AudioFormat == lastAudioFormat_)) {
    if (stale) wave_->CloseNow();
    TWaveFormat format;
    format.channels = info.AudioFormat.Channels;
    format.sampleRate = info.AudioFormat.SampleRate;
    format.bitsPerSample = 16;
    wave_->Open(format);
    soundOpen_ = wave_->IsOpen();
    lastAudioFormat_ = info.AudioFormat;
    std::lock_guard<std::mutex> clockGuard(soundClockLock_);
    soundBlocks_.clear();
    writtenSoundMs_ = 0;
  }
  if (payload == nullptr || info.DataSize <= 0) return;
  wave_->Write(payload, info.DataSize);
  const double bytesPerMs = static_cast<double>(info.AudioFormat.Channels) * 2.0 * info.AudioFormat.SampleRate / 1000.0;
  if (bytesPerMs <= 0) return;
  std::lock_guard<std::mutex> clockGuard(soundClockLock_);
  const double durationMs = info.DataSize / bytesPerMs;
  if (soundBlocks_.size() >= kSoundBlocksKept) soundBlocks_.pop_front();
  soundBlocks_.push_back({writtenSoundMs_, durationMs, info.Stamp});
  writtenSoundMs_ += durationMs;
}

bool TRenderThrottle::SoundStamp(TDateTime& stamp) {
  if (!wave_ || soundStale_) return false;
  double playedMs = 0;
  bool playing = false;
  if (!wave_->PlayedMs(playedMs, playing) || !playing) return false;
  std::lock_guard<std::mutex> clockGuard(soundClockLock_);
  for (auto block = soundBlocks_.rbegin(); block != soundBlocks_.rend(); ++block) {
    if (block->StartMs > playedMs) continue;
    if (playedMs >= block->StartMs + block->DurationMs) return false;  // ran past what was written
    stamp = block->Stamp + MillisecondsToDays(playedMs - block->StartMs);
    return true;
  }
  return false;
}

void TRenderThrottle::SetSpeed(double speed) {
  std::lock_guard<TRecursiveLock> guard(lock_);
  const bool backward = speed >= -1.0 && speed < 0.0;
  if (backward) {
    // The old position: the picture on screen before a reversal clears it.
    TFrameInfo shown;
    const std::uint8_t* payload = nullptr;
    display_.PeekDisplayed(shown, payload);
    oldPositionStamp_ = shown.DataSize > 0 ? shown.Stamp : -1.0;
    flushOnNextRun_ = true;
  }
  // What is queued was for the other direction, also when a pause came
  // between (it would be shown first, going the old way); the picture on
  // screen stays (and is what a snapshot takes) until the first one of the
  // new direction.
  const int direction = speed > 0.0 ? 1 : speed < 0.0 ? -1 : 0;
  if (direction != 0 && playedDirection_ != 0 && direction != playedDirection_) DropQueuedLocked();
  if (direction != 0) playedDirection_ = direction;
  display_.ReleaseShown(backward);
  // A pause or another slow backward speed still awaits the end of the run
  // being collected (a decoder on threads of its own may bring it later).
  if (speed != 0.0 && !backward) runEndStamp_ = kNoTime;
  soundStale_ = true;
  ++soundEpoch_;
  backwardClockMode_ = backward;
  backward_ = speed < 0.0;
  speed_ = speed;
  // Pausing again keeps a picture read ahead held: it is no step.
  if (speed != 0.0) holdNext_ = false;
  AskResyncLocked();
  if (speed == 0.0 && soundOpen_) {
    // The render thread closes the output: this thread must not wait for
    // the audio lock, which a block being written may hold for a while. With
    // sound alone (no picture started it), the thread is started for this.
    silenceAsked_ = true;
    if (!renderRunning_) StartRenderThread(0);
  }
  wake_.Raise();
}

void TRenderThrottle::StartRenderThread(std::int64_t prebufferWaitedMs) {
  resumeTime_ = clock_.Now() - MillisecondsToDays(static_cast<double>(prebufferWaitedMs));
  renderRunning_ = true;
  if (mode_ == TThreadMode::kOwnThread) renderThread_.Resume();
}

void TRenderThrottle::StopRenderThread() {
  if (!renderRunning_) return;
  renderRunning_ = false;
  renderThread_.Suspend();
}

void TRenderThrottle::Flush() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  holdNext_ = false;
  StopRenderThread();
  runEndStamp_ = kNoTime;
  soundStale_ = true;
  ++soundEpoch_;
  soundRunUp_ = false;
  runUp_ = false;  // Clear below lets the run-up's history go too
  display_.Clear();
  staging_.Clear();
  AskResyncLocked();
}

void TRenderThrottle::RenderAllPending() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  StopRenderThread();
  runEndStamp_ = kNoTime;
  if (runUp_) {
    runUp_ = false;
    soundRunUp_ = false;
    skipPrebuffer_ = true;
    display_.KeepHistory(0);
  }
  while (display_.RenderNext()) {
  }
  AskResyncLocked();
}

bool TRenderThrottle::BeginRunUp() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  if (speed_ < 0.0 || destroying_) return false;
  StopRenderThread();
  // What was queued or kept belongs to the old position: pictures kept
  // behind are the run-up's from now on (older ones would come out of order
  // when stepping back past it). The nodes and their arrays stay: a run-up
  // stored in fresh ones page-faults through every picture (150 MB for a
  // 1080p group).
  holdNext_ = false;
  display_.Discard();
  display_.KeepHistory(kRunUpHistory);
  // So is a slow backward run still being collected when play was paused.
  staging_.Clear();
  runEndStamp_ = kNoTime;
  soundStale_ = true;
  ++soundEpoch_;
  soundRunUp_ = true;
  runUp_ = true;
  AskResyncLocked();
  return true;
}

void TRenderThrottle::FinishRun(TDateTime lastStamp) {
  std::lock_guard<TRecursiveLock> guard(lock_);
  if (destroying_) return;
  if (lastStamp != kNoTime) {
    runEndStamp_ = lastStamp;
    // Not come yet: Push queues the run when it comes.
    if (staging_.Count() == 0 || !IsRunEnd(lastPushedStamp_)) return;
  }
  QueueRunLocked();
  NoteHeldLocked();
}

TDateTime TRenderThrottle::NextToShow() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  if (display_.Count() > 0) return display_.PeekNextHeader().Stamp;
  if (staging_.Count() > 0) return runEndStamp_ != kNoTime ? runEndStamp_ : lastPushedStamp_;
  return kNoTime;
}

bool TRenderThrottle::RenderNext() { return display_.RenderNext(); }

void TRenderThrottle::HoldNextPicture() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  if (speed_ == 0.0 && !destroying_) holdNext_ = true;
}

bool TRenderThrottle::StepForward() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  if (display_.RenderNext()) return true;
  if (!holdNext_) return false;
  holdNext_ = false;
  return true;
}

bool TRenderThrottle::StepBack() { return display_.StepBack(); }

void TRenderThrottle::SetOnShown(std::function<void(TDateTime stamp)> handler) {
  if (!handler) {
    display_.SetOnShown(nullptr);
    return;
  }
  display_.SetOnShown([handler = std::move(handler)](const TFrameInfo& shown) { handler(shown.Stamp); });
}

TDateTime TRenderThrottle::ShownStamp() {
  TFrameInfo shown;
  const std::uint8_t* payload = nullptr;
  display_.PeekDisplayed(shown, payload);
  return shown.DataSize > 0 ? shown.Stamp : kNoTime;
}

int TRenderThrottle::PendingCount() { return display_.Count(); }

bool TRenderThrottle::IsPaused() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  return speed_ == 0.0;
}

void TRenderThrottle::SetWindowOverride(TWindowHandle window, bool on) {
  std::lock_guard<TRecursiveLock> guard(lock_);
  overrideWindow_ = window;
  windowOverrideOn_ = on;
}

void TRenderThrottle::MoveToWindow(TWindowHandle window, bool on) {
  std::lock_guard<TRecursiveLock> guard(lock_);
  overrideWindow_ = on ? window : kNoWindow;
  windowOverrideOn_ = on;
  staging_.MoveToWindow(window);
  display_.MoveToWindow(window);
}

void TRenderThrottle::Repaint() { display_.Repaint(); }

bool TRenderThrottle::SnapshotPicture(TFrameInfo& info, std::vector<std::uint8_t>& picture) {
  return display_.CopyDisplayed(info, picture);
}

void TRenderThrottle::Snapshot(const TSnapshotMaker& maker, std::vector<std::uint8_t>& bitmap,
                               int& width, int& height) {
  bitmap.clear();
  width = 0;
  height = 0;
  TFrameInfo info;
  std::vector<std::uint8_t> picture;
  if (!maker || !SnapshotPicture(info, picture)) return;
  try {
    int w = 0;
    int h = 0;
    if (maker(picture.data(), info.Width, info.Height, bitmap, w, h) && !bitmap.empty()) {
      width = w;
      height = h;
    } else {
      bitmap.clear();
    }
  } catch (...) {
    // A failed conversion yields no snapshot; the caller reports it.
    bitmap.clear();
  }
}

bool TRenderThrottle::IsRenderThreadRunning() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  return renderRunning_;
}

void TRenderThrottle::AskResyncLocked() {
  resyncPending_ = true;
  resyncAskedAt_ = clock_.Now();
}

void TRenderThrottle::SetSyncClock(std::shared_ptr<TSyncClock> clock) {
  std::lock_guard<TRecursiveLock> guard(lock_);
  syncClock_ = std::move(clock);
  AskResyncLocked();
}

void TRenderThrottle::Resync(TDateTime stamp) {
  baseStamp_ = stamp;
  lastShownStamp_ = stamp;
  timeSource_.Restart();
  resyncPending_ = false;
}

bool TRenderThrottle::ComputeDelay(std::int64_t& delayMs) {
  // Only a draw paced by the stamp gap plans the next one.
  TDateTime planned = std::exchange(plannedDraw_, kNoTime);
  const int pending = display_.Count();
  if (pending == 0 || speed_ == 0.0 || runUp_) {
    delayMs = kPollMs;
    return false;
  }
  const TFrameInfo info = display_.PeekNextHeader();

  if (!backwardClockMode_) {
    if (resyncPending_) {
      Resync(info.Stamp);
      planned = kNoTime;
    }
    // At normal speed with sound playing, the sound heard is the clock: a
    // picture is drawn when the sound reaches its stamp, so the two cannot
    // drift apart whatever the sound device's rate and latency.
    TDateTime soundStamp = 0;
    if (speed_ == 1.0 && SoundStamp(soundStamp)) {
      const double leadMs = (info.Stamp - soundStamp) * kMsPerDay;
      if (std::abs(leadMs) <= kSoundSyncRangeMs) {
        const bool draw = DrawWhenDue(info.Stamp, leadMs, kSoundDrawSlackMs, kSoundWaitSliceMs, delayMs);
        if (draw && syncClock_) syncClock_->Follow(info.Stamp, speed_, clock_.Now());
        return draw;
      }
    }
    // Synchronised play: every channel draws by the one clock.
    if (syncClock_ && speed_ > 0.0) {
      const TDateTime now = clock_.Now();
      const double leadMs = (syncClock_->DueTime(info.Stamp, speed_, resyncAskedAt_, now) - now) * kMsPerDay;
      return DrawWhenDue(info.Stamp, leadMs, kSyncDrawSlackMs, kSyncWaitSliceMs, delayMs);
    }
    // At most 2^60 ms (also for a damaged stamp), so doubling cannot overflow.
    const std::int64_t gapMs = MillisecondsBetween(info.Stamp, lastShownStamp_);
    if (gapMs > 2 * lastIntervalMs_) {
      delayMs = kPollMs;
    } else {
      if (gapMs <= std::numeric_limits<std::int32_t>::max())
        delayMs = std::llround(static_cast<double>(gapMs) / speed_);
      else
        delayMs = kPollMs;
      delayMs -= (pending - kPrebufferPictures) * kQueueCorrectionMs;
    }
    lastIntervalMs_ = gapMs;
    lastShownStamp_ = info.Stamp;
    delayMs = WaitFromPlannedDraw(planned, std::clamp<std::int64_t>(delayMs, 0, kMaxForwardDelayMs));
    return true;
  }

  if (info.Width == 0) {
    delayMs = kPollMs;
    return false;
  }
  TDateTime elapsed = timeSource_.Elapsed();
  TDateTime due = (info.Stamp - baseStamp_) / speed_;
  delayMs = MillisecondsBetween(elapsed, due);
  if (delayMs > kMaxForwardDelayMs || resyncPending_) {
    Resync(info.Stamp);
    elapsed = timeSource_.Elapsed();
    due = 0;
    delayMs = MillisecondsBetween(elapsed, due);
  }
  if (elapsed > due) delayMs = -delayMs;
  const bool draw = delayMs < kMaxBackwardDelayMs;
  if (draw) lastShownStamp_ = info.Stamp;
  delayMs = std::clamp<std::int64_t>(delayMs, 0, kMaxBackwardDelayMs);
  return draw;
}

bool TRenderThrottle::DrawWhenDue(TDateTime stamp, double leadMs, double slackMs, std::int64_t sliceMs,
                                  std::int64_t& delayMs) {
  if (leadMs > slackMs) {
    // Short waits: a command or a push may change what is next.
    delayMs = std::min<std::int64_t>(std::llround(leadMs), sliceMs);
    return false;
  }
  lastIntervalMs_ = MillisecondsBetween(stamp, lastShownStamp_);
  lastShownStamp_ = stamp;
  delayMs = 0;
  return true;
}

void TRenderThrottle::SilenceIfAsked() {
  if (!silenceAsked_.exchange(false)) return;
  std::lock_guard<std::mutex> guard(audioLock_);
  if (!soundOpen_) return;
  // Played on since? The speed change dropped the old sound anyway.
  wave_->CloseNow();
  soundOpen_ = false;
  // The next block opens the output again.
  soundStale_ = true;
}

bool TRenderThrottle::SyncAnchored() {
  std::lock_guard<TRecursiveLock> guard(lock_);
  return syncClock_ && syncClock_->AnchoredSince(resyncAskedAt_);
}

void TRenderThrottle::RenderTick() {
  SilenceIfAsked();
  // The prebuffer wait ends with the push that fills it (each push raises
  // the signal) or when its second is over; backward play does not wait.
  while (!destroying_ && !backward_ && display_.Count() < kPrebufferPictures && !SyncAnchored()) {
    SilenceIfAsked();
    const std::int64_t waited = MillisecondsBetween(clock_.Now(), resumeTime_.load());
    if (waited >= kPrebufferMs) break;
    clock_.WaitMs(kPrebufferMs - waited, wake_);
  }
  std::int64_t delayMs = kPollMs;
  bool idle = false;
  {
    std::lock_guard<TRecursiveLock> guard(lock_);
    // Nothing queued, or paused: nothing can become due before a push or a
    // command, which raise the signal.
    idle = display_.Count() == 0 || speed_ == 0.0;
    if (ComputeDelay(delayMs)) display_.RenderNext();
  }
  if (idle && !destroying_)
    clock_.WaitForSignal(wake_, kPollMs);
  else
    SleepMs(delayMs);
}

std::int64_t TRenderThrottle::WaitFromPlannedDraw(TDateTime planned, std::int64_t delayMs) {
  // Waiting delayMs from now would add the time the draw took and the
  // thread's waking late to every interval, so the pictures would drift
  // behind their stamps until the queue correction took it back, 5 ms a
  // picture. Waiting from when the draw was meant to happen does not drift.
  const TDateTime now = clock_.Now();
  if (planned == kNoTime) planned = now;
  double lateMs = (now - planned) * kMsPerDay;
  if (lateMs > kMaxPacingDebtMs) {
    planned = now;
    lateMs = 0;
  }
  plannedDraw_ = planned + MillisecondsToDays(static_cast<double>(delayMs));
  return std::max<std::int64_t>(0, delayMs - std::llround(std::max(lateMs, 0.0)));
}

void TRenderThrottle::SleepMs(std::int64_t ms) {
  if (ms <= 0) {
    clock_.SleepMs(0);
    return;
  }
  while (ms > 0 && !destroying_) {
    const std::int64_t slice = std::min(ms, kSleepSliceMs);
    clock_.SleepMs(slice);
    ms -= slice;
  }
}

}  // namespace ospry
