/*
 * Routes the frames of numbered channels to decoders, creating one decoder per channel and stream
 * kind on first use through a factory. Frames are decoded inline, or queued to a per-channel
 * worker thread with a bounded ring. Each channel's decode lock keeps one decode running at a
 * time, and tableLock_ guards the channel, worker and handler tables. Decoders report output
 * through HandleDecoded, which finds the channel by window and calls the routed handler outside
 * the lock. Workers and decoders live until RemoveAllChannels, which stops the workers first and
 * then destroys the decoders.
 */
#include "viewer/decoding/U_DecoderRouter.h"

#include "platform/CallbackThread.h"

#include "viewer/decoding/U_DecodeMPEG.h"
#include "viewer/decoding/U_DecodeMPEG_Audio.h"
#include "viewer/decoding/U_DecodeNone.h"
#include "viewer/decoding/U_DecodeVendor.h"

namespace ospry {

namespace {

// Kind 2 uses the vendor factory when one is given. Unknown kinds give null, which Decode records
// as an error. mpegThreads is called for each new MPEG decoder.
std::unique_ptr<TDecodeBase> MakeStandardDecoder(std::uint8_t kind, TWindowHandle window,
                                                 const TDecoderFactory& vendorFactory,
                                                 const std::function<int()>& mpegThreads,
                                                 TMpegThreading threading) {
  switch (kind) {
    case 0:
      return std::make_unique<TDecodeNone>(window);
    case 2:
      if (vendorFactory) return vendorFactory(kind, window);
      return std::make_unique<TDecodeVendor>(window);
    case 3:
    case 5:
    case 6:
    case 13:
    case 15:
    case 16:
    case kStreamKindMpeg1:
    case kStreamKindMpeg2:
    case kStreamKindHevc:
      return std::make_unique<TDecodeMPEG>(window, TRendererFactory{}, mpegThreads(), threading);
    case 17:
    case 18:
    case 20:
      return std::make_unique<TDecodeMPEG_Audio>(window);
    default:
      return nullptr;
  }
}

}  // namespace

TDecoderFactory StandardDecoderFactory(TDecoderFactory vendorFactory, int mpegThreads) {
  return [vendorFactory = std::move(vendorFactory), mpegThreads](
             std::uint8_t kind, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    return MakeStandardDecoder(kind, window, vendorFactory, [mpegThreads] { return mpegThreads; },
                               TMpegThreading::kFramesAndSlices);
  };
}

// The thread count is asked for each time a decoder is made, so it follows the current setting.
TDecoderFactory PlaybackDecoderFactory(std::function<int()> mpegThreads, TDecoderFactory vendorFactory) {
  return [vendorFactory = std::move(vendorFactory), mpegThreads = std::move(mpegThreads)](
             std::uint8_t kind, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    return MakeStandardDecoder(kind, window, vendorFactory, mpegThreads, TMpegThreading::kSlicesOnly);
  };
}

TDecoderRouter::TDecoderRouter(TDecoderFactory factory) : factory_(std::move(factory)) {}

TDecoderRouter::~TDecoderRouter() { RemoveAllChannels(); }

// Calling this again for an existing channel only replaces its window and keeps its decoders.
void TDecoderRouter::AddChannel(int channel, TWindowHandle window) {
  TLockGuard<TLock> guard(tableLock_);
  channels_[channel].window = window;
}

// Workers are taken out under the table lock and joined outside it. A worker's Decode needs
// tableLock_, so joining while holding it would deadlock.
void TDecoderRouter::StopWorkers() {
  std::map<int, std::unique_ptr<TWorker>> workers;
  {
    TLockGuard<TLock> guard(tableLock_);
    workers.swap(workers_);
  }
  for (auto& [channel, worker] : workers) {
    {
      std::lock_guard<std::mutex> guard(worker->lock);
      worker->stop = true;
    }
    // stop is set under the worker lock so no wait can miss it. The notify wakes both the worker
    // and any producer blocked on a full ring.
    worker->changed.notify_all();
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void TDecoderRouter::RemoveAllChannels() {
  StopWorkers();
  std::vector<std::unique_ptr<TDecodeBase>> doomed;
  {
    TLockGuard<TLock> guard(tableLock_);
    doomed.swap(decoders_);
    channels_.clear();
  }
  // Destruction closes each decoder; a vendor decoder may still deliver on its
  // own thread until then, which needs the table lock to be free.
  doomed.clear();
}

void TDecoderRouter::SetOnFrame(TRoutedFrameEvent handler) {
  // The handler is shared as const, so HandleDecoded can copy it under the lock and call it
  // outside. Replacing the handler does not destroy a copy that is still running.
  auto shared = handler ? std::make_shared<const TRoutedFrameEvent>(std::move(handler)) : nullptr;
  TLockGuard<TLock> guard(tableLock_);
  onFrame_ = std::move(shared);
}

void TDecoderRouter::SetSound(bool on) {
  TLockGuard<TLock> guard(tableLock_);
  soundOn_ = on;
}

void TDecoderRouter::SelectSoundChannel(int channel) {
  TLockGuard<TLock> guard(tableLock_);
  soundChannel_ = channel;
}

// Without create, or for a channel never added, no worker is made. The thread starts while
// tableLock_ is held, but it needs only worker.lock before it decodes.
TDecoderRouter::TWorker* TDecoderRouter::WorkerOf(int channel, bool create) {
  TLockGuard<TLock> guard(tableLock_);
  auto found = workers_.find(channel);
  if (found != workers_.end()) return found->second.get();
  if (!create || channels_.find(channel) == channels_.end()) return nullptr;
  auto worker = std::make_unique<TWorker>();
  TWorker* raw = worker.get();
  raw->thread = std::thread([this, channel, raw] {
    SetCurrentThreadName("ospry-decode");
    RunWorker(channel, *raw);
  });
  workers_.emplace(channel, std::move(worker));
  return raw;
}

void TDecoderRouter::DeliverFrame(int channel, const TFrameHeader& header, const std::uint8_t* payload,
                                  TDelivery delivery) {
  if (delivery == TDelivery::kInline) {
    // Whatever was queued for the channel goes to its decoders first.
    WaitDecoded(channel);
    Decode(channel, header, payload);
    return;
  }
  TWorker* worker = WorkerOf(channel, true);
  if (worker == nullptr) {
    TLockGuard<TLock> guard(tableLock_);
    lastError_ = "No decoder found for handle: " + std::to_string(channel);
    return;
  }
  std::unique_lock<std::mutex> guard(worker->lock);
  // Back-pressure: the producer blocks while the ring holds kQueueDepth frames.
  worker->changed.wait(guard, [worker] { return worker->stop || worker->count < kQueueDepth; });
  if (worker->stop) return;
  // This is the slot after the last queued one. The slot being decoded is still counted, so it is
  // never overwritten.
  TQueuedFrame& slot = worker->ring[(worker->head + worker->count) % kQueueDepth];
  slot.header = header;
  const std::size_t size = header.DataSize > 0 && payload != nullptr ? static_cast<std::size_t>(header.DataSize) : 0;
  // The payload is copied so the caller can reuse its buffer. A null payload or non-positive size
  // stores an empty buffer.
  slot.data.assign(payload, payload + size);
  ++worker->count;
  guard.unlock();
  worker->changed.notify_all();
}

void TDecoderRouter::RunWorker(int channel, TWorker& worker) {
  std::unique_lock<std::mutex> guard(worker.lock);
  while (true) {
    worker.changed.wait(guard, [&worker] { return worker.stop || worker.count > 0; });
    if (worker.stop) return;
    TQueuedFrame& slot = worker.ring[worker.head];
    // busy, together with the counted head slot, keeps this slot from being refilled while the
    // lock is released.
    worker.busy = true;
    guard.unlock();
    // The slot stays ours until busy is cleared: deliveries fill other slots.
    Decode(channel, slot.header, slot.data.data());
    guard.lock();
    worker.busy = false;
    // The head advances only after the decode, so the slot is reused only then.
    worker.head = (worker.head + 1) % kQueueDepth;
    --worker.count;
    worker.changed.notify_all();
  }
}

void TDecoderRouter::WaitDecoded(int channel) {
  std::vector<TWorker*> workers;
  {
    TLockGuard<TLock> guard(tableLock_);
    // A negative channel waits for all workers. Pointers are collected under the table lock and
    // waited on without it, because workers take tableLock_.
    for (auto& [number, worker] : workers_)
      if (channel < 0 || number == channel) workers.push_back(worker.get());
  }
  // Workers live until RemoveAllChannels, which runs while nothing delivers.
  for (TWorker* worker : workers) {
    std::unique_lock<std::mutex> guard(worker->lock);
    worker->changed.wait(guard, [worker] { return worker->stop || (worker->count == 0 && !worker->busy); });
  }
}

std::shared_ptr<TLock> TDecoderRouter::DecodeLockOf(int channel) const {
  TLockGuard<TLock> guard(tableLock_);
  auto found = channels_.find(channel);
  // Returns a shared pointer, so the lock outlives a removal of its channel while it is held.
  return found == channels_.end() ? nullptr : found->second.decodeLock;
}

void TDecoderRouter::Decode(int channel, const TFrameHeader& header, const std::uint8_t* payload) {
  // Shared, so decodes on different channels run side by side.
  std::shared_lock<std::shared_mutex> frameGuard(frameLock_);
  const std::shared_ptr<TLock> decodeLock = DecodeLockOf(channel);
  if (!decodeLock) {
    TLockGuard<TLock> guard(tableLock_);
    lastError_ = "No decoder found for handle: " + std::to_string(channel);
    return;
  }
  // Inline and worker decodes of one channel are serialised here.
  TLockGuard<TLock> decodeGuard(*decodeLock);
  TDecodeBase* decoder = nullptr;
  TWindowHandle window = kNoWindow;
  {
    TLockGuard<TLock> guard(tableLock_);
    auto found = channels_.find(channel);
    if (found == channels_.end() || header.StreamKind >= kStreamKindCount) {
      lastError_ = "No decoder found for handle: " + std::to_string(channel);
      return;
    }
    decoder = found->second.kindDecoders[header.StreamKind];
    window = found->second.window;
  }
  if (decoder == nullptr) {
    // Created outside the table lock: a decoder's construction may call into
    // its library. Only this thread (under the channel's decode lock) fills
    // the channel's decoders.
    std::unique_ptr<TDecodeBase> created = factory_ ? factory_(header.StreamKind, window) : nullptr;
    if (!created) {
      TLockGuard<TLock> guard(tableLock_);
      lastError_ = "No decoder found for handle: " + std::to_string(channel);
      return;
    }
    // Every decoder's output passes through HandleDecoded.
    created->SetOnFrame([this](const TFrameInfo& info, TFramePayload data) { HandleDecoded(info, data); });
    decoder = created.get();
    TLockGuard<TLock> guard(tableLock_);
    auto found = channels_.find(channel);
    if (found == channels_.end()) return;  // removed meanwhile; `created` frees it
    found->second.kindDecoders[header.StreamKind] = decoder;
    decoders_.push_back(std::move(created));
  }
  // Audio reaches the decoder only when sound is on and this is the selected sound channel.
  // lastHeader records non-audio frames only.
  if (header.FrameType == kFrameAudio) {
    bool wanted;
    {
      TLockGuard<TLock> guard(tableLock_);
      wanted = soundOn_ && soundChannel_ == channel;
    }
    if (!wanted) return;
  } else {
    TLockGuard<TLock> guard(tableLock_);
    auto found = channels_.find(channel);
    if (found != channels_.end()) {
      found->second.lastHeader = header;
      found->second.hasHeader = true;
    }
  }
  // Called under the decode lock but not tableLock_, because the decoder's output re-enters
  // HandleDecoded, which takes tableLock_.
  decoder->Decode(header, payload);
}

void TDecoderRouter::HandleDecoded(const TFrameInfo& info, TFramePayload payload) {
  int channel = -1;
  std::shared_ptr<const TRoutedFrameEvent> handler;
  {
    TLockGuard<TLock> guard(tableLock_);
    // Matching is by window. If two channels share a window, the lowest-numbered one wins. Picture
    // size comes only from video frames with positive dimensions.
    for (auto& [number, record] : channels_) {
      if (record.window == info.Window) {
        channel = number;
        if (!info.IsAudio && info.Width > 0 && info.Height > 0) {
          record.width = info.Width;
          record.height = info.Height;
        }
        break;
      }
    }
    handler = onFrame_;
  }
  if (channel < 0 || !handler) return;  // a window of no channel: dropped
  (*handler)(channel, info, payload);
}

std::vector<TDecodeBase*> TDecoderRouter::DecodersOf(int channel) const {
  std::vector<TDecodeBase*> result;
  TLockGuard<TLock> guard(tableLock_);
  for (auto& [number, record] : channels_) {
    // A negative channel selects every channel.
    if (channel >= 0 && number != channel) continue;
    for (TDecodeBase* decoder : record.kindDecoders) {
      if (decoder != nullptr) result.push_back(decoder);
    }
  }
  return result;
}

void TDecoderRouter::OnFlush(bool syncPlay, int selectedChannel) {
  // Sync play flushes every channel; otherwise only the selected one.
  const int channel = syncPlay ? -1 : selectedChannel;
  WaitDecoded(channel);
  // Decoders live until RemoveAllChannels (main thread, players stopped), so
  // the pointers stay valid after the table lock is released. ResetBuffers
  // may run alongside a decode (decoders allow it), so a flush never waits
  // for one.
  for (TDecodeBase* decoder : DecodersOf(channel)) decoder->ResetBuffers();
}

// Waits until the queue is empty, then drains under the frame and decode locks so no decode runs
// in between. Returns 0 for an unknown channel.
int TDecoderRouter::DrainChannel(int channel) {
  WaitDecoded(channel);
  std::shared_lock<std::shared_mutex> frameGuard(frameLock_);
  const std::shared_ptr<TLock> decodeLock = DecodeLockOf(channel);
  if (!decodeLock) return 0;
  TLockGuard<TLock> decodeGuard(*decodeLock);
  int delivered = 0;
  for (TDecodeBase* decoder : DecodersOf(channel)) delivered += decoder->Drain();
  return delivered;
}

void TDecoderRouter::ResetChannelBuffers(int channel) {
  if (channel < 0) return;
  // No worker is created here.
  if (TWorker* worker = WorkerOf(channel, false)) {
    std::lock_guard<std::mutex> guard(worker->lock);
    // A frame being decoded finishes; the ones behind it are dropped.
    worker->count = worker->busy ? 1 : 0;
    worker->changed.notify_all();
  }
  for (TDecodeBase* decoder : DecodersOf(channel)) decoder->ResetBuffers();
}

std::string TDecoderRouter::GetLastError() const {
  TLockGuard<TLock> guard(tableLock_);
  return lastError_;
}

// Returns false until a non-audio frame has been decoded on the channel.
bool TDecoderRouter::LastHeader(int channel, TFrameHeader& header) const {
  TLockGuard<TLock> guard(tableLock_);
  auto found = channels_.find(channel);
  if (found == channels_.end() || !found->second.hasHeader) return false;
  header = found->second.lastHeader;
  return true;
}

bool TDecoderRouter::PictureSize(int channel, int& width, int& height) const {
  TLockGuard<TLock> guard(tableLock_);
  auto found = channels_.find(channel);
  // A channel with no video frame of positive size reports nothing.
  if (found == channels_.end() || found->second.width <= 0) return false;
  width = found->second.width;
  height = found->second.height;
  return true;
}

TDecodeBase* TDecoderRouter::Decoder(int channel, std::uint8_t streamKind) const {
  TLockGuard<TLock> guard(tableLock_);
  auto found = channels_.find(channel);
  if (found == channels_.end() || streamKind >= kStreamKindCount) return nullptr;
  // Null until a frame of that kind has created the decoder.
  return found->second.kindDecoders[streamKind];
}

}  // namespace ospry
