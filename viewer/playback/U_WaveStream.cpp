#include "viewer/playback/U_WaveStream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ospry {

namespace {

constexpr int kConnectTimeoutMs = 5000;
// Drain waits for the queued audio plus this much for a server that stalls.
constexpr int kDrainSlackMs = 3000;
// The most audio the server queues for a stream (its default maximum).
constexpr std::uint64_t kMaxQueuedBytes = 4u << 20;
// The server's target latency, and what it holds beyond one block before it
// starts playing (see the header on the margin).
constexpr int kTargetLatencyMs = 200;
constexpr int kPrebufferMarginMs = 120;

}  // namespace

// One connection to the server with at most one playback stream, run by a
// threaded main loop. Not thread-safe: TWaveStream calls it under its lock,
// except PlayedMs, which takes only the loop's lock (any thread). The loop's
// callbacks only signal the loop's condition.
class TPulseConnection {
public:
  ~TPulseConnection() {
    pa_threaded_mainloop* const loop = loop_.load();
    if (!loop) return;
    pa_threaded_mainloop_lock(loop_);
    DropStream();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  // Connects (or checks the existing connection). False on failure.
  bool Connect(const std::string& server) {
    if (!loop_.load()) {
      pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
      if (!loop) return false;
      pa_threaded_mainloop_set_name(loop, "ospry-pulse");
      if (pa_threaded_mainloop_start(loop) < 0) {
        pa_threaded_mainloop_free(loop);
        return false;
      }
      loop_ = loop;
    }
    pa_threaded_mainloop_lock(loop_);
    bool ready = context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!ready) {
      if (context_) {
        DropStream();
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
      context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Ospry");
      if (context_) {
        pa_context_set_state_callback(context_, &TPulseConnection::Signal, this);
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
          WaitLocked(
              [this] {
                const pa_context_state_t s = pa_context_get_state(context_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
              },
              kConnectTimeoutMs);
          ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
        }
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return ready;
  }

  // Opens the playback stream on the default sink. False when refused.
  bool OpenStream(const pa_sample_spec& settings) {
    pa_threaded_mainloop_lock(loop_);
    DropStream();
    bytesPerSecond_ = pa_bytes_per_second(&settings);
    stream_ = pa_stream_new(context_, "Ospry playback", &settings, nullptr);
    bool ready = false;
    if (stream_) {
      pa_stream_set_state_callback(stream_, &TPulseConnection::StreamSignal, this);
      pa_stream_set_underflow_callback(stream_, &TPulseConnection::Underflow, this);
      // A short target latency and a small prebuffer, so that sound starts
      // with the first blocks instead of after seconds of queued audio; the
      // first block written sizes the prebuffer to the blocks (FitToBlock).
      pa_buffer_attr attr;
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyMs * PA_USEC_PER_MSEC, &settings));
      attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kPrebufferMarginMs * PA_USEC_PER_MSEC, &settings));
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      // Timing interpolated between the server's reports: the played
      // position paces the pictures.
      const auto flags = static_cast<pa_stream_flags_t>(
          PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
      if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) >= 0) {
        WaitLocked(
            [this] {
              const pa_stream_state_t s = pa_stream_get_state(stream_);
              return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            },
            kConnectTimeoutMs);
        ready = pa_stream_get_state(stream_) == PA_STREAM_READY;
      }
      if (!ready) DropStream();
    }
    queuedBytes_ = 0;
    underflows_ = 0;
    pa_threaded_mainloop_unlock(loop_);
    return ready;
  }

  // Sizes the server's buffering to blocks of blockBytes: playback starts
  // (and starts again after running dry) only once one whole block and a
  // margin are queued, so the block being played never runs out before the
  // next arrives, however large the decoder's blocks are.
  void FitToBlock(std::size_t blockBytes) {
    pa_threaded_mainloop_lock(loop_);
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY && bytesPerSecond_ > 0) {
      const std::size_t margin = bytesPerSecond_ * kPrebufferMarginMs / 1000;
      pa_buffer_attr attr;
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.prebuf = static_cast<std::uint32_t>(std::min<std::size_t>(blockBytes + margin, kMaxQueuedBytes));
      attr.tlength = std::max(attr.prebuf + static_cast<std::uint32_t>(blockBytes),
                              static_cast<std::uint32_t>(bytesPerSecond_ * kTargetLatencyMs / 1000));
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  // Times the stream ran dry since it was opened.
  int Underflows() {
    pa_threaded_mainloop_lock(loop_);
    const int count = underflows_;
    pa_threaded_mainloop_unlock(loop_);
    return count;
  }

  // The server copies the bytes; the result is not checked.
  void Queue(const std::uint8_t* data, std::size_t size) {
    pa_threaded_mainloop_lock(loop_);
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE);
      queuedBytes_ = std::min<std::uint64_t>(queuedBytes_ + size, kMaxQueuedBytes);
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  // The sound heard since the stream opened and whether it plays now; false
  // without a stream or before the server's first timing report.
  bool PlayedMs(double& playedMs, bool& playing) {
    pa_threaded_mainloop* const loop = loop_.load();
    if (!loop) return false;
    pa_threaded_mainloop_lock(loop);
    bool known = false;
    pa_usec_t usec = 0;
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_get_time(stream_, &usec) >= 0) {
      const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
      playedMs = static_cast<double>(usec) / 1000.0;
      playing = timing != nullptr && timing->playing != 0;
      known = true;
    }
    pa_threaded_mainloop_unlock(loop);
    return known;
  }

  // Drops the stream with whatever it still queues, without waiting.
  void CloseStreamNow() {
    pa_threaded_mainloop_lock(loop_);
    DropStream();
    pa_threaded_mainloop_unlock(loop_);
  }

  // Waits until the queued audio has played, then drops the stream.
  void DrainAndCloseStream() {
    pa_threaded_mainloop_lock(loop_);
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY && queuedBytes_ > 0) {
      drained_ = false;
      pa_operation* op = pa_stream_drain(stream_, &TPulseConnection::DrainDone, this);
      if (op) {
        const std::uint64_t queuedMs =
            bytesPerSecond_ ? queuedBytes_ * 1000 / bytesPerSecond_ : 0;
        WaitLocked(
            [this] {
              return drained_ || !stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
            },
            static_cast<int>(queuedMs) + kDrainSlackMs);
        pa_operation_cancel(op);  // no effect once done; stops a stalled drain
        pa_operation_unref(op);
      }
    }
    DropStream();
    pa_threaded_mainloop_unlock(loop_);
  }

private:
  static void Signal(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<TPulseConnection*>(self)->loop_, 0);
  }
  static void StreamSignal(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<TPulseConnection*>(self)->loop_, 0);
  }
  static void Underflow(pa_stream*, void* self) { ++static_cast<TPulseConnection*>(self)->underflows_; }
  static void DrainDone(pa_stream*, int, void* self) {
    auto* connection = static_cast<TPulseConnection*>(self);
    connection->drained_ = true;
    pa_threaded_mainloop_signal(connection->loop_, 0);
  }
  static void TimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* connection = static_cast<TPulseConnection*>(self);
    connection->timedOut_ = true;
    pa_threaded_mainloop_signal(connection->loop_, 0);
  }

  // With the loop locked: waits until done() or timeoutMs have passed.
  template <class TDone>
  void WaitLocked(TDone done, int timeoutMs) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval deadline;
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC);
    timedOut_ = false;
    pa_time_event* timer = api->time_new(api, &deadline, &TPulseConnection::TimedOut, this);
    while (!done() && !timedOut_) pa_threaded_mainloop_wait(loop_);
    if (timer) api->time_free(timer);
  }

  // With the loop locked.
  void DropStream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // Set once by the first Connect, under TWaveStream's lock; read by PlayedMs
  // without it.
  std::atomic<pa_threaded_mainloop*> loop_{nullptr};
  // The fields below are touched with the loop locked (the loop's own thread
  // runs the callbacks locked as well).
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool drained_ = false;
  bool timedOut_ = false;
  std::uint64_t queuedBytes_ = 0;  // bounded by what the server can hold
  int underflows_ = 0;
  std::size_t bytesPerSecond_ = 0;
};

// ---------------------------------------------------------------------------

TWaveStream::TWaveStream(std::string server)
    : server_(std::move(server)), connection_(std::make_unique<TPulseConnection>()) {}

TWaveStream::~TWaveStream() { Close(); }

bool TWaveStream::Open(const TWaveFormat& format) {
  std::lock_guard<std::mutex> guard(lock_);
  CloseLocked();
  pa_sample_spec settings;
  settings.format = format.bitsPerSample == 16 ? PA_SAMPLE_S16LE
                : format.bitsPerSample == 8 ? PA_SAMPLE_U8
                                            : PA_SAMPLE_INVALID;
  settings.rate = format.sampleRate > 0 ? static_cast<std::uint32_t>(format.sampleRate) : 0;
  settings.channels = format.channels > 0 && format.channels <= static_cast<int>(PA_CHANNELS_MAX)
                      ? static_cast<std::uint8_t>(format.channels)
                      : 0;
  if (!pa_sample_spec_valid(&settings)) return false;
  if (!connection_->Connect(server_) || !connection_->OpenStream(settings)) return false;
  opened_ = true;
  current_ = 0;
  previous_ = 0;
  firstBlock_ = true;
  return true;
}

void TWaveStream::Write(const std::uint8_t* samples, std::int32_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!opened_ || !samples || size <= 0) return;
  const int i = current_;
  try {
    buffers_[i].resize(static_cast<std::size_t>(size));  // keeps capacity when shrinking
  } catch (...) {
    return;  // no memory for this block: it is dropped
  }
  std::memcpy(buffers_[i].data(), samples, static_cast<std::size_t>(size));
  if (firstBlock_) {
    firstBlock_ = false;
    connection_->FitToBlock(static_cast<std::size_t>(size));
  } else
    connection_->Queue(buffers_[previous_].data(), buffers_[previous_].size());
  previous_ = i;
  current_ = (i + 1) % kBlockCount;
}

void TWaveStream::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseLocked();
}

void TWaveStream::CloseNow() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!opened_) return;
  connection_->CloseStreamNow();
  opened_ = false;
}

bool TWaveStream::PlayedMs(double& playedMs, bool& playing) { return connection_->PlayedMs(playedMs, playing); }

void TWaveStream::CloseLocked() {
  if (!opened_) return;
  connection_->DrainAndCloseStream();
  opened_ = false;
}

int TWaveStream::Underflows() const {
  std::lock_guard<std::mutex> guard(lock_);
  return opened_ ? connection_->Underflows() : 0;
}

bool TWaveStream::IsOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return opened_;
}

TWaveOutputFactory MakeWaveStreamFactory() {
  return []() -> std::unique_ptr<IWaveOutput> { return std::make_unique<TWaveStream>(); };
}

}  // namespace ospry
