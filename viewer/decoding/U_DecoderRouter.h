#pragma once
// Per-channel routing of encoded frames to decoders, as the main window does
// it: 22 decoders per channel indexed by stream kind, a decoder created on the
// first frame of its kind, audio blocks decoded only for the channel selected
// for sound, and ResetBuffers after a player's flush. The main window owns
// one router; the router owns every decoder it creates.
//
// Delivery: a frame is decoded either on the delivering thread (kInline) or
// queued for the channel's own decoding thread (kQueued, named
// "ospry-decode", started on the channel's first queued frame). One player
// carries every channel in synchronised play; it decodes its own channel
// inline and queues the others', so each channel decodes on a thread of its
// own, in order. A channel's frames are decoded in the order delivered
// whatever the mix: an inline delivery first waits until the channel's queue
// is decoded. The queue holds kQueueDepth frames; a delivery to a full queue
// waits for a free place (so a player never runs ahead of its decoders by
// more than that).
//
// Threading:
// - AddChannel, RemoveAllChannels, SetOnFrame and destruction: main thread,
//   while no player delivers frames. RemoveAllChannels ends the decoding
//   threads.
// - DeliverFrame: player threads; DrainChannel, WaitDecoded, OnFlush and
//   ResetChannelBuffers: the thread raising the flush or clip-end event, or
//   the main thread.
// - Decoding (and decoder creation) runs under FrameLock() held shared and
//   the channel's decode lock, so channels decode side by side and one
//   channel's decoders are called by one thread at a time. The decoders call
//   the router's frame handler inside it. The frame handler may also run on a
//   decoding library's own threads (vendor decoder), outside these locks.
// - SetSound, SelectSoundChannel and the queries: any thread.
// Locks, outermost first: FrameLock() (shared by decoding; the session takes
// it exclusively to change its channel table), a channel's decode lock, the
// table lock (guards the channel table, decoders, sound selection, last
// error, last headers and picture sizes) or a queue's lock. The table and
// queue locks are never held while a decoder or a callback runs.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Locks.h"
#include "viewer/decoding/U_DecodeBase.h"

namespace ospry {

// Makes the decoder for a stream kind, or null when the kind has none.
using TDecoderFactory = std::function<std::unique_ptr<TDecodeBase>(std::uint8_t streamKind, TWindowHandle window)>;

// A decoded frame routed to the channel whose window it carries. The payload
// is valid only during the call.
using TRoutedFrameEvent = std::function<void(int channel, const TFrameInfo& info, TFramePayload payload)>;

// The standard choice of decoder by stream kind: 0 TDecodeNone; 2
// TDecodeVendor (or what vendorFactory makes, when given); 3, 5, 6, 13, 15, 16
// and the MPEG-file kinds 10, 11, 12 TDecodeMPEG; 17, 18, 20 TDecodeMPEG_Audio; every other kind none. mpegThreads is the
// FFmpeg thread count given to each video decoder (1: decode on the caller's
// thread only; 0: FFmpeg's automatic choice).
TDecoderFactory StandardDecoderFactory(TDecoderFactory vendorFactory = {}, int mpegThreads = 1);
// The standard choice for playback: each MPEG video decoder is given
// mpegThreads() slice threads when it is made (so channels use the cores the
// others leave idle), never frame threads, which would hold pictures back
// from a seek's target and a frame step.
TDecoderFactory PlaybackDecoderFactory(std::function<int()> mpegThreads, TDecoderFactory vendorFactory = {});

class TDecoderRouter {
public:
  explicit TDecoderRouter(TDecoderFactory factory = StandardDecoderFactory());
  ~TDecoderRouter();
  TDecoderRouter(const TDecoderRouter&) = delete;
  TDecoderRouter& operator=(const TDecoderRouter&) = delete;

  // Registers channel with the window of its video panel; its kindDecoders start
  // empty. A channel added again keeps its decoders and takes the new window.
  void AddChannel(int channel, TWindowHandle window);
  // Frees every decoder (each closes itself) and forgets every channel.
  void RemoveAllChannels();
  // Receives every decoded frame whose window belongs to a channel.
  void SetOnFrame(TRoutedFrameEvent handler);

  // Sound is decoded only when it is on and only for the selected channel.
  void SetSound(bool on);
  void SelectSoundChannel(int channel);

  enum class TDelivery { kInline, kQueued };
  static constexpr std::size_t kQueueDepth = 8;

  // Routes one frame a player delivered; payload holds header.DataSize bytes
  // (copied when queued). A kind without a decoder (or an unknown channel)
  // sets the last error to "No decoder found for handle: " and the channel
  // number, and drops the frame; the next frame of that kind tries again.
  void DeliverFrame(int channel, const TFrameHeader& header, const std::uint8_t* payload,
                    TDelivery delivery = TDelivery::kInline);
  // Waits until every frame queued for channel (-1: for every channel) is
  // decoded and handed on.
  void WaitDecoded(int channel);

  // After a player's flush: ResetBuffers on every decoder of every channel in
  // synchronised play, else on those of selectedChannel only. Frames still
  // queued are decoded first.
  void OnFlush(bool syncPlay, int selectedChannel);
  // At the end of a channel's stream (the player reported its clip end):
  // every decoder of the channel hands out the pictures its codec still
  // holds, after the frames queued. Returns the pictures delivered.
  int DrainChannel(int channel);
  // A clip switch: frames still queued for the channel are dropped (they
  // belong to the clip left), then its decoders reset.
  void ResetChannelBuffers(int channel);

  std::string GetLastError() const;
  // The header of the channel's last non-audio frame; false when none yet.
  bool LastHeader(int channel, TFrameHeader& header) const;
  // The size of the channel's latest decoded picture; false when none yet.
  bool PictureSize(int channel, int& width, int& height) const;
  // The channel's decoder for a kind, or null; valid until RemoveAllChannels.
  TDecodeBase* Decoder(int channel, std::uint8_t streamKind) const;

  // The frame lock; the main window takes it (exclusively) for whatever must
  // not run alongside a decode. Not re-entrant.
  std::shared_mutex& FrameLock() { return frameLock_; }

private:
  struct TChannel {
    TWindowHandle window = kNoWindow;
    std::array<TDecodeBase*, kStreamKindCount> kindDecoders{};
    bool hasHeader = false;
    TFrameHeader lastHeader;
    int width = 0;
    int height = 0;
    // Held while the channel's decoders are created or called.
    std::shared_ptr<TLock> decodeLock = std::make_shared<TLock>();
  };
  struct TQueuedFrame {
    TFrameHeader header;
    std::vector<std::uint8_t> data;  // reused: only grows
  };
  // A channel's decoding thread and its queue (a ring of kQueueDepth slots).
  struct TWorker {
    std::mutex lock;
    std::condition_variable changed;     // a frame queued, taken or decoded; stop
    std::array<TQueuedFrame, kQueueDepth> ring;  // guarded by lock
    std::size_t head = 0;                // guarded by lock
    std::size_t count = 0;               // guarded by lock
    bool busy = false;                   // a taken frame is being decoded; guarded by lock
    bool stop = false;                   // guarded by lock
    std::thread thread;
  };

  void Decode(int channel, const TFrameHeader& header, const std::uint8_t* payload);
  void RunWorker(int channel, TWorker& worker);
  TWorker* WorkerOf(int channel, bool create);
  void HandleDecoded(const TFrameInfo& info, TFramePayload payload);
  std::vector<TDecodeBase*> DecodersOf(int channel) const;
  std::shared_ptr<TLock> DecodeLockOf(int channel) const;
  void StopWorkers();

  const TDecoderFactory factory_;
  std::shared_mutex frameLock_;
  mutable TLock tableLock_;
  std::map<int, std::unique_ptr<TWorker>> workers_;       // guarded by tableLock_; main thread removes
  std::map<int, TChannel> channels_;                      // guarded by tableLock_
  std::vector<std::unique_ptr<TDecodeBase>> decoders_;    // guarded by tableLock_; owns all
  bool soundOn_ = false;                                  // guarded by tableLock_
  int soundChannel_ = 0;                                  // guarded by tableLock_
  std::string lastError_;                                 // guarded by tableLock_
  std::shared_ptr<const TRoutedFrameEvent> onFrame_;      // guarded by tableLock_
};

}  // namespace ospry
