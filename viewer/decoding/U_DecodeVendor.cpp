/*
 * Adapts a player library that works with numbered ports and C-style callbacks to the decoder
 * interface. Open takes a port and registers this decoder in g_ports, so the static callbacks can
 * find their object. It then opens the stream with the header bytes, works out the audio format
 * and starts playback. Decode feeds data with bounded retries, and Close gives the port back.
 * Callbacks store each block for Snapshot and pass it to the receiver through Deliver, stamped
 * relative to the first data frame. Library calls made by Open, Decode, Stop, Close and
 * ClearDisplay go through the named apiMutex_.
 */
#include "viewer/decoding/U_DecodeVendor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "viewer/render/DrawYUV_New.h"

namespace ospry {
namespace {

// Ports outside 0 to 63 are refused by Open and ignored by Owner.
constexpr int kPortCount = 64;
// The decoder owning each library port; written by Open and Close on the
// player thread, read by the library's callbacks.
std::array<std::atomic<TDecodeVendor*>, kPortCount> g_ports{};

std::mutex g_monitorLock;
TDecodeVendor::TMonitorLookup g_monitorLookup;  // guarded by g_monitorLock

// Out-of-range or unregistered ports give null, so callbacks for a closed port do nothing.
TDecodeVendor* Owner(std::int32_t port) {
  if (port < 0 || port >= kPortCount) return nullptr;
  return g_ports[static_cast<std::size_t>(port)].load();
}

// The lookup is copied under the lock and called outside it, so a slow lookup never blocks
// SetMonitorLookup. With no lookup installed, every window maps to monitor 0.
int MonitorOf(TWindowHandle window) {
  TDecodeVendor::TMonitorLookup lookup;
  {
    std::lock_guard guard(g_monitorLock);
    lookup = g_monitorLookup;
  }
  return lookup ? lookup(window) : 0;
}

constexpr std::uint16_t kDefaultAudioCode = 0x7221;

}  // namespace

void TDecodeVendor::SetMonitorLookup(TMonitorLookup lookup) {
  std::lock_guard guard(g_monitorLock);
  g_monitorLookup = std::move(lookup);
}

// The library is loaded under the same named mutex as every other library call.
TDecodeVendor::TDecodeVendor(TWindowHandle window, IClock& clock, const std::string& libraryPath)
    : TDecodeBase(window), clock_(clock), apiMutex_(kApiMutexName) {
  TNamedMutexGuard guard(apiMutex_);
  dll_ = std::make_unique<TDLLVendor>(libraryPath);
}

// Close runs first so the port is given back before the library is unloaded.
TDecodeVendor::~TDecodeVendor() {
  Close();
  TNamedMutexGuard guard(apiMutex_);
  dll_.reset();
}

void TDecodeVendor::Open(const TFrameHeader& header, const std::uint8_t* payload) {
  // A second stream header therefore releases the old port before a new one is requested.
  Close();
  TNamedMutexGuard guard(apiMutex_);
  // Starting at -1 means a GetPort that writes nothing is treated as failure.
  std::int32_t port = -1;
  dll_->GetPort(&port);
  if (port < 0 || port >= kPortCount) {
    // A port the table cannot hold is given back; the stream stays closed.
    if (port != -1) dll_->FreePort(port);
    Port = -1;
    return;
  }
  // A null payload or negative size opens the stream with 0 bytes.
  const std::int32_t size = payload != nullptr ? std::max<std::int32_t>(header.DataSize, 0) : 0;
  if (!dll_->OpenStream(port, payload, size, kBufferPoolBytes)) {
    dll_->FreePort(port);
    Port = -1;
    return;
  }
  Port = port;
  // The decoder is registered only after OpenStream succeeds, and before the callbacks are set.
  g_ports[static_cast<std::size_t>(port)].store(this);
  streamHeader_.fill(0);
  // Keeps at most 40 bytes. A shorter header leaves the rest zero, so the fields read below come
  // out as 0.
  std::memcpy(streamHeader_.data(), payload, static_cast<std::size_t>(std::min<std::int32_t>(size, 40)));

  TAudioFormat format;
  format.Valid = true;
  // Bytes 12 and 13, little-endian.
  const std::uint16_t code = static_cast<std::uint16_t>(streamHeader_[12] | (streamHeader_[13] << 8));
  // Without the four-byte tag, or with this code, the fixed format of mono 16000 Hz at 16 bits is
  // used.
  if (std::memcmp(streamHeader_.data(), "IMKH", 4) != 0 || code == kDefaultAudioCode) {
    format.Channels = 1;
    format.SampleRate = 16000;
    format.BitsPerSecondPerChannel = 16000 * 16;
  } else {
    // Bits per sample are at byte 15, channels at 14, and the rate is little-endian at 16 to 19.
    const std::int32_t bits = streamHeader_[15];
    format.Channels = streamHeader_[14];
    format.SampleRate = static_cast<std::int32_t>(streamHeader_[16] | (streamHeader_[17] << 8) |
                                                  (streamHeader_[18] << 16) |
                                                  (static_cast<std::uint32_t>(streamHeader_[19]) << 24));
    // Both come from the file: the product is formed in 64 bits and held to
    // the field's range instead of overflowing.
    format.BitsPerSecondPerChannel = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(format.SampleRate) * bits,
                                 std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }
  // The format is stored and the callback's presence read in one locked step. The decode callback
  // is registered only when a receiver exists.
  bool hasCallback;
  {
    TLockGuard<TLock> callbackGuard(callbackLock_);
    audioFormat_ = format;
    hasCallback = static_cast<bool>(onFrame_);
  }
  dll_->SetDecCallBack(port, hasCallback ? &TDecodeVendor::DecodeCallback : nullptr);
  dll_->SetDisplayCallBack(port, &TDecodeVendor::DisplayCallback);
  dll_->Play(port, Window.load());
  dll_->PlaySoundShare(port);
}

int TDecodeVendor::Decode(const TFrameHeader& header, const std::uint8_t* payload) {
  // A stream header reopens the port and is not fed as data.
  if (header.FrameType == kFrameStreamHeader) {
    Open(header, payload);
    return 0;
  }
  // The mutex is taken by hand rather than by a guard, so the loop can release it between tries.
  // Attempt 0 uses this acquisition.
  apiMutex_.Wait();
  const std::int32_t port = Port.load();
  // The first decode after ClearDisplay restores the full display region. The exchange makes sure
  // only one call does this.
  if (displayBlanked_.exchange(false)) dll_->SetDisplayRegion(port, 0, nullptr, 0, 0);
  const int monitor = MonitorOf(Window.load());
  // The drawing device is re-initialised only when the window has moved to another monitor since
  // the last decode. monitorIndex_ starts at 0, so the first monitor never triggers it.
  if (monitor != monitorIndex_) {
    monitorIndex_ = monitor;
    dll_->InitDDrawDevice();
    dll_->SetDDrawDevice(port, monitor + 1);
  }
  // After Close or SetSound(false) set soundPending_, the first audio frame while sound is on
  // restarts the shared sound, once.
  if (soundOn_.load() && header.FrameType == kFrameAudio && soundPending_.load()) {
    dll_->PlaySoundShare(port);
    soundPending_ = false;
  }
  // The first data frame's stamp becomes the base that Deliver adds library stamps to.
  if (baseStamp_.load() < 0) baseStamp_ = header.Stamp;
  const std::int32_t size = payload != nullptr ? std::max<std::int32_t>(header.DataSize, 0) : 0;
  // A full library buffer empties on the library's own threads: the wait
  // between tries holds no lock, so other decoders (of this and other
  // viewers) go on meanwhile.
  for (int attempt = 0; attempt < kInputTries; ++attempt) {
    if (attempt > 0) apiMutex_.Wait();
    const bool taken = dll_->InputData(port, payload, size) != 0;
    apiMutex_.Release();
    if (taken) break;
    clock_.SleepMs(kInputRetryMs);
  }
  return 0;
}

// Does nothing when no port is open.
void TDecodeVendor::Stop() {
  TNamedMutexGuard guard(apiMutex_);
  const std::int32_t port = Port.load();
  if (port == -1) return;
  dll_->Stop(port);
  dll_->ResetSourceBuffer(port);
  ResetBuffersFor(port);
}

void TDecodeVendor::Close() {
  // Stop takes and releases the mutex on its own, before it is taken again below.
  Stop();
  const std::int32_t port = Port.load();
  if (port == -1) return;
  {
    TNamedMutexGuard guard(apiMutex_);
    // The library has finished every callback of the port when these return,
    // so the table entry can go after them.
    dll_->CloseStream(port);
    dll_->FreePort(port);
  }
  if (port >= 0 && port < kPortCount) g_ports[static_cast<std::size_t>(port)].store(nullptr);
  Port = -1;
  // The next audio frame after a reopen will restart the sound. The next data frame will set a new
  // base stamp.
  soundPending_ = true;
  baseStamp_ = kNoTime;
}

// Turning sound on only records the flag, and Decode restarts it on the next audio frame. Turning
// it off stops the sound at once and marks it pending.
void TDecodeVendor::SetSound(bool on) {
  soundOn_ = on;
  const std::int32_t port = Port.load();
  if (port != -1 && !on) {
    dll_->StopSoundShare(port);
    soundPending_ = true;
  }
}

void TDecodeVendor::ResetBuffers() { ResetBuffersFor(Port.load()); }

void TDecodeVendor::ResetBuffersFor(std::int32_t port) {
  for (std::int32_t buffer = 1; buffer <= 4; ++buffer) dll_->ResetBuffer(port, buffer);
}

std::vector<std::uint8_t> TDecodeVendor::Snapshot() {
  TLockGuard<TLock> guard(pictureLock_);
  // Requires a full picture of 3/2 bytes per pixel, so 704 x 576 needs 608256 bytes.
  if (picture_.Size <= 0 || picture_.Width <= 0 || picture_.Height <= 0) return {};
  // A sound block stored last has too few bytes for its (zero) size.
  const std::int64_t needed = static_cast<std::int64_t>(picture_.Width) * picture_.Height * 3 / 2;
  if (picture_.Size < needed) return {};
  return TDrawYUV::MakeBitmap(picture_.Data.data(), picture_.Width, picture_.Height, true);
}

// The port is stopped, its buffers reset, the decode callback set or cleared, and playback
// restarted, all while the callback lock is held.
void TDecodeVendor::SetOnFrame(TDecodedFrameEvent callback) {
  TLockGuard<TLock> guard(callbackLock_);
  onFrame_ = std::move(callback);
  const std::int32_t port = Port.load();
  dll_->Stop(port);
  ResetBuffersFor(port);
  dll_->SetDecCallBack(port, onFrame_ ? &TDecodeVendor::DecodeCallback : nullptr);
  dll_->Play(port, Window.load());
}

// Shrinks the display region to a 1x1 corner and refreshes. displayBlanked_ makes the next Decode
// restore the region.
void TDecodeVendor::ClearDisplay() {
  TNamedMutexGuard guard(apiMutex_);
  const std::int32_t port = Port.load();
  const VPlayRect corner{0, 0, 1, 1};
  dll_->SetDisplayRegion(port, 0, &corner, 0, 0);
  dll_->RefreshPlay(port);
  displayBlanked_ = true;
}

// The buffer only grows. Size marks the valid bytes, so a shorter block leaves older bytes past
// Size unused.
void TDecodeVendor::StorePicture(const char* buffer, std::int32_t size, std::int32_t width, std::int32_t height) {
  if (buffer == nullptr || size < 0) return;
  TLockGuard<TLock> guard(pictureLock_);
  if (picture_.Data.size() < static_cast<std::size_t>(size)) picture_.Data.resize(static_cast<std::size_t>(size));
  std::memcpy(picture_.Data.data(), buffer, static_cast<std::size_t>(size));
  picture_.Size = size;
  picture_.Width = width;
  picture_.Height = height;
}

void TDecodeVendor::Deliver(const char* buffer, std::int32_t size, const VPlayFrameInfo& info) {
  TLockGuard<TLock> guard(callbackLock_);
  if (!onFrame_) return;
  TFrameInfo frame{};
  frame.Width = info.width;
  frame.Height = info.height;
  frame.Window = Window.load();
  // info.stamp is taken as milliseconds and added to the base in days.
  frame.Stamp = baseStamp_.load() + info.stamp / kMsPerDay;
  frame.FrameType = info.type;
  // Only the two PCM16 types count as sound, and they carry the format worked out in Open.
  frame.IsAudio = info.type == VPLAY_TYPE_PCM16 || info.type == VPLAY_TYPE_PCM16_ALT;
  frame.FrameRate = info.frameRate;
  frame.DataSize = size;
  if (frame.IsAudio) frame.AudioFormat = audioFormat_;
  onFrame_(frame, reinterpret_cast<const std::uint8_t*>(buffer));
}

void TDecodeVendor::DisplayCallback(std::int32_t port, const char* buffer, std::int32_t size, std::int32_t width,
                                    std::int32_t height, std::int32_t, std::int32_t, std::int32_t) {
  // Only stores the picture, for Snapshot. Nothing is delivered from here.
  if (TDecodeVendor* owner = Owner(port)) owner->StorePicture(buffer, size, width, height);
}

void TDecodeVendor::DecodeCallback(std::int32_t port, const char* buffer, std::int32_t size,
                                   const VPlayFrameInfo* info, std::int32_t, std::int32_t) {
  TDecodeVendor* owner = Owner(port);
  if (owner == nullptr || info == nullptr) return;
  // Every block, sound included, is stored. Snapshot rejects sound blocks by their size.
  owner->StorePicture(buffer, size, info->width, info->height);
  owner->Deliver(buffer, size, *info);
}

}  // namespace ospry
