/*
 * Tests of TDecoderRouter, which maps channels to windows, asks a factory for one decoder per
 * channel and stream kind on that kind's first frame, and routes each decoded frame back to the
 * channel owning its window. Fake decoders record what reaches them in per-window TCalls, so tests
 * see which channel's decoders ran. Further cases cover audio gating by the sound channel and
 * sound switch, flush resets, the standard kind table, and calls from several threads. The last
 * two tests use decoders that block inside Decode to show that queued channels decode side by
 * side, and that a buffer reset drops queued frames.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <thread>
#include <memory>
#include <vector>

#include "viewer/decoding/U_DecodeMPEG.h"
#include "viewer/decoding/U_DecodeMPEG_Audio.h"
#include "viewer/decoding/U_DecodeNone.h"
#include "viewer/decoding/U_DecodeVendor.h"
#include "viewer/decoding/U_DecoderRouter.h"

namespace ospry {
namespace {

// Records what reaches it and answers every frame with a one-byte result
// carrying its window, the way a real decoder reports.
struct TCalls {
  // (StreamKind, FrameType) of every frame passed to Decode, in arrival order.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> decoded;  // (kind, type)
  // resets counts ResetBuffers calls; created counts constructions.
  int resets = 0;
  int created = 0;
};

// Decode records the frame, and only if a callback is set reports a 16x8 picture with the header's
// stamp and size, returning 1. Otherwise it returns 0.
class TFakeDecoder final : public TDecodeBase {
public:
  TFakeDecoder(TWindowHandle window, TCalls& calls) : TDecodeBase(window), calls_(calls) { ++calls_.created; }
  void Open(const TFrameHeader&, const std::uint8_t*) override {}
  int Decode(const TFrameHeader& header, const std::uint8_t* payload) override {
    calls_.decoded.emplace_back(header.StreamKind, header.FrameType);
    if (!onFrame_) return 0;
    TFrameInfo info{};
    // The decoder's own window; the router turns it back into a channel.
    info.Window = Window;
    info.Width = 16;
    info.Height = 8;
    info.Stamp = header.Stamp;
    info.DataSize = header.DataSize;
    onFrame_(info, payload);
    return 1;
  }
  void Close() override {}
  void ResetBuffers() override { ++calls_.resets; }
  void SetOnFrame(TDecodedFrameEvent callback) override { onFrame_ = std::move(callback); }
  // Reports a frame with any window, to test routing of windows that are not the decoder's own.
  // The callback is called unconditionally, so SetOnFrame must come first.
  void Emit(TWindowHandle window) {
    TFrameInfo info{};
    info.Window = window;
    const std::uint8_t byte = 0;
    onFrame_(info, &byte);
  }

private:
  TCalls& calls_;
  TDecodedFrameEvent onFrame_;
};

// One TCalls per channel window, so tests see which channel's decoders ran.
struct TRouterFixture {
  // Keyed by window. operator[] creates a zeroed entry, so an untouched window reads as no calls.
  std::map<TWindowHandle, TCalls> calls;
  std::vector<TFakeDecoder*> made;
  std::vector<std::pair<int, TFrameInfo>> routed;
  // Kinds 1 and 21 and above get no decoder, which lets tests reach the missing-decoder path.
  TDecoderRouter router{[this](std::uint8_t kind, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    if (kind == 1 || kind >= 21) return nullptr;
    auto decoder = std::make_unique<TFakeDecoder>(window, calls[window]);
    made.push_back(decoder.get());
    return decoder;
  }};

  TRouterFixture() {
    // Channel 0 uses window 100 and channel 1 uses window 101.
    router.AddChannel(0, 100);
    router.AddChannel(1, 101);
    router.SetOnFrame([this](int channel, const TFrameInfo& info, const std::uint8_t*) {
      routed.emplace_back(channel, info);
    });
  }
  // Sends a one-byte payload with DataSize 1.
  void Deliver(int channel, std::uint8_t kind, std::uint8_t type, double stamp = 1) {
    TFrameHeader header;
    header.StreamKind = kind;
    header.FrameType = type;
    header.DataSize = 1;
    header.Stamp = stamp;
    const std::uint8_t byte = 0;
    router.DeliverFrame(channel, header, &byte);
  }
};

TEST(DecoderRouter, CreatesOneDecoderPerKindOnFirstFrameAndRoutesByWindow) {
  TRouterFixture f;
  f.Deliver(0, 3, 1);
  f.Deliver(0, 3, 0);
  f.Deliver(0, 17, 15);  // a stream header of a second kind on the same channel
  f.Deliver(1, 3, 1);
  // Window 100 got two decoders (kinds 3 and 17) and window 101 got one.
  EXPECT_EQ(f.calls[100].created, 2);
  EXPECT_EQ(f.calls[101].created, 1);
  ASSERT_EQ(f.routed.size(), 4u);
  EXPECT_EQ(f.routed[0].first, 0);
  EXPECT_EQ(f.routed[2].first, 0);  // both decoders of channel 0 report with its window
  EXPECT_EQ(f.routed[3].first, 1);
  EXPECT_NE(f.router.Decoder(0, 3), f.router.Decoder(0, 17));
  int width = 0, height = 0;
  // Matches the 16x8 that the fake reports.
  ASSERT_TRUE(f.router.PictureSize(1, width, height));
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 8);
}

TEST(DecoderRouter, KindWithoutDecoderSetsErrorAndTriesAgain) {
  TRouterFixture f;
  f.Deliver(0, 1, 1);
  // The error names the channel passed to DeliverFrame, not the kind.
  EXPECT_EQ(f.router.GetLastError(), "No decoder found for handle: 0");
  EXPECT_EQ(f.router.Decoder(0, 1), nullptr);
  f.Deliver(1, 200, 1);  // beyond the 22 slots
  EXPECT_EQ(f.router.GetLastError(), "No decoder found for handle: 1");
  f.Deliver(7, 3, 1);    // a channel nobody added
  EXPECT_EQ(f.router.GetLastError(), "No decoder found for handle: 7");
  EXPECT_TRUE(f.routed.empty());
  // made stays empty even for channel 7 with kind 3, which the factory would serve. So for an
  // unknown channel the factory is not asked at all.
  EXPECT_TRUE(f.made.empty());
}

TEST(DecoderRouter, AudioBlocksOnlyReachTheSoundChannelWhenSoundIsOn) {
  TRouterFixture f;
  f.router.SelectSoundChannel(1);
  // On kind 20, FrameType 16 is a stream header.
  f.Deliver(0, 20, 16);       // stream header of channel 0: always decoded
  f.Deliver(0, 20, kFrameAudio);
  f.Deliver(1, 20, kFrameAudio);  // sound still off
  f.router.SetSound(true);
  f.Deliver(0, 20, kFrameAudio);
  f.Deliver(1, 20, kFrameAudio);
  using TPairs = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
  // Channel 0's audio blocks never reach its decoder because channel 1 is the sound channel.
  // Channel 1's first block was dropped while sound was off.
  EXPECT_EQ(f.calls[100].decoded, (TPairs{{20, 16}}));
  EXPECT_EQ(f.calls[101].decoded, (TPairs{{20, kFrameAudio}}));
  // Audio blocks do not become the channel's last header.
  TFrameHeader last;
  ASSERT_TRUE(f.router.LastHeader(0, last));
  EXPECT_EQ(last.FrameType, 16);
  // Channel 1 received only audio blocks, so it has no last header.
  EXPECT_FALSE(f.router.LastHeader(1, last));
}

TEST(DecoderRouter, FlushResetsAllChannelsInSyncPlayElseTheSelectedOne) {
  TRouterFixture f;
  f.Deliver(0, 3, 1);
  f.Deliver(0, 17, 15);
  f.Deliver(1, 3, 1);
  // Not in sync play, only channel 1 is reset. In sync play channel 0's two decoders are each
  // reset once, giving 2, and channel 1 reaches 1+1=2.
  f.router.OnFlush(false, 1);
  EXPECT_EQ(f.calls[100].resets, 0);
  EXPECT_EQ(f.calls[101].resets, 1);
  f.router.OnFlush(true, 1);
  EXPECT_EQ(f.calls[100].resets, 2);
  EXPECT_EQ(f.calls[101].resets, 2);
}

TEST(DecoderRouter, DropsDecodedFramesOfUnknownWindows) {
  TRouterFixture f;
  f.Deliver(0, 3, 1);
  f.routed.clear();
  // Window 999 belongs to no channel, so the frame is dropped.
  f.made[0]->Emit(999);
  EXPECT_TRUE(f.routed.empty());
  // Emitted by channel 0's decoder but routed to channel 1, because routing follows the window in
  // the frame.
  f.made[0]->Emit(101);  // a window that belongs to channel 1
  ASSERT_EQ(f.routed.size(), 1u);
  EXPECT_EQ(f.routed[0].first, 1);
}

TEST(DecoderRouter, StandardFactoryFollowsTheKindTable) {
  bool vendorAsked = false;
  // This vendor factory hands out TDecodeNone, which is why kind 2 is expected as TDecodeNone
  // below.
  TDecoderFactory factory = StandardDecoderFactory([&](std::uint8_t, TWindowHandle window) {
    vendorAsked = true;
    return std::make_unique<TDecodeNone>(window);
  });
  // Kinds 0 to 23 are checked; "none" means the factory returned null.
  for (int kind = 0; kind < 24; ++kind) {
    auto decoder = factory(static_cast<std::uint8_t>(kind), 5);
    const char* expected = "none";
    if (kind == 0 || kind == 2) expected = "TDecodeNone";
    if (kind == 3 || kind == 5 || kind == 6 || kind == 10 || kind == 11 || kind == 12 || kind == 13 || kind == 15 ||
        kind == 16)
      expected = "TDecodeMPEG";
    if (kind == 17 || kind == 18 || kind == 20) expected = "TDecodeMPEG_Audio";
    const char* actual = "none";
    if (dynamic_cast<TDecodeNone*>(decoder.get())) actual = "TDecodeNone";
    if (dynamic_cast<TDecodeMPEG*>(decoder.get())) actual = "TDecodeMPEG";
    if (dynamic_cast<TDecodeMPEG_Audio*>(decoder.get())) actual = "TDecodeMPEG_Audio";
    EXPECT_STREQ(actual, expected) << "kind " << kind;
    if (decoder) {
      // The window given to the factory is kept, and a new decoder's port is -1.
      EXPECT_EQ(decoder->GetWindow(), 5u);
      EXPECT_EQ(decoder->GetPort(), -1);
    }
  }
  EXPECT_TRUE(vendorAsked);
  // Without a vendor factory kind 2 gets the vendor library's decoder.
  TDLLVendor::SetLoadFailureReporter([](const std::string&) {});
  EXPECT_NE(dynamic_cast<TDecodeVendor*>(StandardDecoderFactory()(2, 5).get()), nullptr);
  TDLLVendor::SetLoadFailureReporter({});
}

TEST(DecoderRouter, FlushAndSoundSwitchRunAlongsideDelivery) {
  // A player thread delivers while the main thread flips sound and a flush
  // resets buffers; run under ThreadSanitizer this checks the lock contract.
  TDecoderRouter router;  // real decoders: kind 0 and audio without header
  router.AddChannel(0, 100);
  router.AddChannel(1, 101);
  std::atomic<int> routed{0};
  router.SetOnFrame([&](int, const TFrameInfo&, const std::uint8_t*) { ++routed; });
  std::thread player([&] {
    const std::uint8_t bytes[4] = {};
    for (int i = 0; i < 2000; ++i) {
      TFrameHeader header;
      // Even i sends a kind 0 frame and odd i an audio block. i divisible by 3 goes to channel 1,
      // every other i to channel 0.
      header.StreamKind = i % 2 == 0 ? 0 : 20;
      header.FrameType = i % 2 == 0 ? 1 : kFrameAudio;
      header.DataSize = 4;
      router.DeliverFrame(i % 3 == 0 ? 1 : 0, header, bytes);
    }
  });
  for (int i = 0; i < 500; ++i) {
    router.SetSound(i % 2 == 0);
    router.SelectSoundChannel(i % 2);
    router.OnFlush(i % 3 == 0, i % 2);
    TFrameHeader last;
    router.LastHeader(0, last);
  }
  player.join();
  // Only the count is checked here; the threads must not race while SetSound, SelectSoundChannel,
  // OnFlush and LastHeader run against DeliverFrame.
  EXPECT_EQ(routed.load(), 0);  // nothing here produces a picture or sound
  EXPECT_NE(router.Decoder(0, 0), nullptr);
  EXPECT_NE(router.Decoder(1, 20), nullptr);
}

TEST(DecoderRouter, KindZeroFramesVanishWithoutCallback) {
  TDecoderRouter router;
  int routed = 0;
  router.AddChannel(0, 100);
  router.SetOnFrame([&](int, const TFrameInfo&, const std::uint8_t*) { ++routed; });
  TFrameHeader header;
  header.StreamKind = 0;
  header.DataSize = 1;
  const std::uint8_t byte = 1;
  // The second frame reuses the decoder the first one created.
  router.DeliverFrame(0, header, &byte);
  router.DeliverFrame(0, header, &byte);
  EXPECT_NE(dynamic_cast<TDecodeNone*>(router.Decoder(0, 0)), nullptr);
  EXPECT_EQ(routed, 0);
  // Unlike a kind with no decoder, this leaves no error.
  EXPECT_EQ(router.GetLastError(), "");
}

// Decoders that meet: each Decode waits (a bounded time) until `want`
// decoders are inside Decode at once, and records which stamps each window
// decoded on which thread. Decoding under one shared lock never meets.
struct TMeeting {
  std::mutex lock;
  std::condition_variable changed;
  // want is how many decoders must be inside Decode at once. inside is the current count and most
  // the highest count seen.
  int want = 2;
  int inside = 0;
  int most = 0;
  std::map<TWindowHandle, std::vector<double>> stamps;
  std::map<TWindowHandle, std::vector<std::thread::id>> threads;
};

class TMeetingDecoder final : public TDecodeBase {
public:
  TMeetingDecoder(TWindowHandle window, TMeeting& meeting) : TDecodeBase(window), meeting_(meeting) {}
  void Open(const TFrameHeader&, const std::uint8_t*) override {}
  int Decode(const TFrameHeader& header, const std::uint8_t*) override {
    std::unique_lock<std::mutex> guard(meeting_.lock);
    ++meeting_.inside;
    meeting_.most = std::max(meeting_.most, meeting_.inside);
    meeting_.changed.notify_all();
    // The wait is bounded at 500 ms, so a router that decodes one at a time still finishes, only
    // with most at 1.
    meeting_.changed.wait_for(guard, std::chrono::milliseconds(500),
                              [this] { return meeting_.inside >= meeting_.want; });
    meeting_.stamps[Window].push_back(header.Stamp);
    meeting_.threads[Window].push_back(std::this_thread::get_id());
    --meeting_.inside;
    return 0;
  }
  void Close() override {}
  void SetOnFrame(TDecodedFrameEvent) override {}

private:
  TMeeting& meeting_;
};

TEST(DecoderRouter, QueuedChannelsDecodeSideBySideEachInOrder) {
  TMeeting meeting;
  TDecoderRouter router([&meeting](std::uint8_t, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    return std::make_unique<TMeetingDecoder>(window, meeting);
  });
  // Channels 0, 1 and 2 use windows 100, 101 and 102.
  for (int channel = 0; channel < 3; ++channel) router.AddChannel(channel, 100 + channel);
  const std::uint8_t byte = 0;
  TFrameHeader header;
  header.StreamKind = 3;
  header.DataSize = 1;
  // One player carries three channels: its own decoded inline, the others
  // queued for their channels' threads.
  for (int i = 0; i < 6; ++i) {
    header.Stamp = i;
    router.DeliverFrame(1, header, &byte, TDecoderRouter::TDelivery::kQueued);
    router.DeliverFrame(2, header, &byte, TDecoderRouter::TDelivery::kQueued);
    // Channel 0's frames are decoded on the calling thread; channels 1 and 2 are queued.
    router.DeliverFrame(0, header, &byte, TDecoderRouter::TDelivery::kInline);
  }
  // An inline frame after queued ones of the same channel comes after them.
  header.Stamp = 6;
  router.DeliverFrame(1, header, &byte, TDecoderRouter::TDelivery::kInline);
  // Waits for the queued frames, so the checks below see every decode.
  router.WaitDecoded(-1);

  std::lock_guard<std::mutex> guard(meeting.lock);
  // At least two decoders were inside Decode at the same moment.
  EXPECT_GE(meeting.most, 2) << "no two channels ever decoded at once";
  const std::vector<double> six = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(meeting.stamps[100], six);
  EXPECT_EQ(meeting.stamps[101], (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(meeting.stamps[102], six);
  // Channel 0 ran on the test thread, while channels 1 and 2 each ran on a thread of its own.
  EXPECT_EQ(meeting.threads[100].front(), std::this_thread::get_id());
  EXPECT_NE(meeting.threads[101].front(), std::this_thread::get_id());
  EXPECT_NE(meeting.threads[101].front(), meeting.threads[102].front());
}

TEST(DecoderRouter, SwitchDropsTheQueuedFramesAndDrainWaitsForThem) {
  // The first decode of channel 1 is held until released; what is queued
  // behind it is dropped by a clip switch, and frames queued after the switch
  // are decoded before a drain returns.
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::vector<double> decoded;
  int drains = 0;
  // Hands each decoded stamp and each Drain to the test's callbacks.
  class TGateDecoder final : public TDecodeBase {
  public:
    TGateDecoder(TWindowHandle window, std::function<void(double)> decode, std::function<void()> drain)
        : TDecodeBase(window), decode_(std::move(decode)), drain_(std::move(drain)) {}
    void Open(const TFrameHeader&, const std::uint8_t*) override {}
    int Decode(const TFrameHeader& header, const std::uint8_t*) override {
      decode_(header.Stamp);
      return 0;
    }
    int Drain() override {
      drain_();
      return 0;
    }
    void Close() override {}
    void SetOnFrame(TDecodedFrameEvent) override {}

  private:
    std::function<void(double)> decode_;
    std::function<void()> drain_;
  };
  TDecoderRouter router([&](std::uint8_t, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    return std::make_unique<TGateDecoder>(
        window,
        [&](double stamp) {
          // Every decode blocks until released; entered tells the main thread that stamp 0 is in
          // progress.
          std::unique_lock<std::mutex> guard(lock);
          entered = true;
          changed.notify_all();
          changed.wait(guard, [&] { return released; });
          decoded.push_back(stamp);
        },
        [&] {
          std::lock_guard<std::mutex> guard(lock);
          ++drains;
        });
  });
  router.AddChannel(1, 101);
  const std::uint8_t byte = 0;
  TFrameHeader header;
  header.StreamKind = 3;
  header.DataSize = 1;
  for (int i = 0; i < 4; ++i) {
    header.Stamp = i;
    router.DeliverFrame(1, header, &byte, TDecoderRouter::TDelivery::kQueued);
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    // Once stamp 0 is inside Decode, stamps 1 to 3 are still waiting in the queue.
    changed.wait(guard, [&] { return entered; });
  }
  // Drops the queued stamps 1 to 3; stamp 0, already being decoded, completes.
  router.ResetChannelBuffers(1);
  header.Stamp = 10;
  router.DeliverFrame(1, header, &byte, TDecoderRouter::TDelivery::kQueued);
  {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
  }
  changed.notify_all();
  // Returns only after stamp 10 has been decoded and Drain has run.
  router.DrainChannel(1);
  std::lock_guard<std::mutex> guard(lock);
  // Stamp 0 finished and 10 was queued after the reset; 1 to 3 were never decoded.
  EXPECT_EQ(decoded, (std::vector<double>{0, 10}));
  EXPECT_EQ(drains, 1);
}

}  // namespace
}  // namespace ospry
