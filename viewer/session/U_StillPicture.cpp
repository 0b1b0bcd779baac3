#include "viewer/session/U_StillPicture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>

#include "platform/Clock.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/sources/U_FileSource.h"

namespace ospry {

namespace {

// Frames fed past the target at most, for codecs that delay their pictures.
constexpr int kMaxExtraFrames = 32;
// How many frames after it a frame may be shown at most (B-frames).
constexpr std::size_t kReorderWindow = 16;
// Reading a clip without an index for a picture number: reads that deliver
// nothing this many times in a row end the search.
constexpr int kMaxIdleReads = 1000;
// A decoder that hands pictures back on its own threads, after Decode has
// returned: how long to wait for the target at most.
constexpr auto kPictureWait = std::chrono::seconds(5);
// The window number the call's decoders draw for; nothing is drawn.
constexpr TWindowHandle kStillWindow = 1;

bool IsVideoKind(std::uint8_t kind) {
  return kind == 2 || kind == 3 || kind == 5 || kind == 6 || kind == 13 || kind == 15 || kind == 16 ||
         kind == kStreamKindMpeg1 || kind == kStreamKindMpeg2 || kind == kStreamKindHevc;
}

// The stamp of the last picture frame of a clip container at or before time
// (its first picture when time lies before every one); kNoTime when it has
// none.
TDateTime TargetFromIndex(const TIndexParser& index, TDateTime time) {
  const auto& frames = index.Frames();
  auto after = std::upper_bound(frames.begin(), frames.end(), time,
                                [](TDateTime t, const TFrameEntry& f) { return t < f.Stamp; });
  for (auto it = after; it != frames.begin();) {
    --it;
    if (IsPictureFrame(it->StreamKind, it->FrameType)) return it->Stamp;
  }
  for (auto it = after; it != frames.end(); ++it)
    if (IsPictureFrame(it->StreamKind, it->FrameType)) return it->Stamp;
  return kNoTime;
}

// Whether the index's pictures come in the order they are shown (stamps
// never falling): then the key frame before a picture starts its group and
// stamps find pictures by bisection. B-frames break both.
bool PicturesInStampOrder(const TIndexParser& index) {
  TDateTime last = -1e300;
  for (const TFrameEntry& frame : index.Frames()) {
    if (!IsPictureFrame(frame.StreamKind, frame.FrameType)) continue;
    if (frame.Stamp < last) return false;
    last = frame.Stamp;
  }
  return true;
}

// What the decoders delivered. Written on the decoding threads under lock.
struct TStillState {
  std::mutex lock;
  std::condition_variable arrived;
  bool have = false;        // guarded by lock: a picture at or before the time
  bool reached = false;     // guarded by lock: the target frame's picture came
  bool past = false;        // guarded by lock: a picture after the time came
  TFrameInfo info{};        // guarded by lock
  std::vector<std::uint8_t> picture;  // guarded by lock
};

}  // namespace

bool IsPictureFrame(std::uint8_t streamKind, std::uint8_t frameType) {
  return IsVideoKind(streamKind) && frameType != kFrameAudio && frameType != kFrameStreamHeader &&
         frameType != kFrameAudioHeader;
}

bool PictureStamp(IQuernVideoSource& clip, std::int64_t number, TDateTime& stamp, std::int64_t& pictures) {
  pictures = 0;
  if (number < 0) return false;
  if (auto* file = dynamic_cast<TFileSource*>(&clip); file && file->Index()) {
    std::vector<TDateTime> stamps;
    for (const TFrameEntry& frame : file->Index()->Frames())
      if (IsPictureFrame(frame.StreamKind, frame.FrameType)) stamps.push_back(frame.Stamp);
    pictures = static_cast<std::int64_t>(stamps.size());
    if (number >= pictures) return false;
    // In the order they are shown: the number-th smallest stamp.
    const auto nth = stamps.begin() + number;
    std::nth_element(stamps.begin(), nth, stamps.end());
    stamp = *nth;
    return true;
  }
  // Without an index the pictures are counted from the start, in the order
  // they are shown: a frame is shown at most kReorderWindow frames after it
  // arrives, so once that many later ones have come the smallest stamp
  // waiting is the next picture.
  clip.SetSpeed(1);
  clip.GoToStart();
  std::priority_queue<TDateTime, std::vector<TDateTime>, std::greater<>> waiting;
  bool found = false;
  const auto settle = [&](std::size_t keep) {
    while (!found && waiting.size() > keep) {
      const TDateTime next = waiting.top();
      waiting.pop();
      if (pictures++ == number) {
        stamp = next;
        found = true;
      }
    }
  };
  std::vector<std::uint8_t> data;
  TFrameHeader header;
  std::int32_t sourceId = 0;
  TDateTime time = 0;
  for (int idle = 0; idle < kMaxIdleReads && !found;) {
    const TReadResult result = clip.ReadFrame(sourceId, data, header, time);
    if (result == kReadPastEnd || result == kReadBeforeStart) break;
    if (result != kReadFrame) {
      ++idle;
      continue;
    }
    idle = 0;
    if (!IsPictureFrame(header.StreamKind, header.FrameType)) continue;
    waiting.push(header.Stamp);
    settle(kReorderWindow);
  }
  settle(0);
  clip.GoToStart();
  return found;
}

bool DecodeStillPicture(IQuernVideoSource& clip, TDateTime time, const TDecoderFactory& factory, TStillPicture& still,
                        std::string& error) {
  // With an index the target frame is known before decoding: the run-up's
  // pictures need not be converted or copied.
  TDateTime target = kNoTime;
  // Clips whose pictures do not come in stamp order (B-frames, which may
  // also refer to the group before) are decoded from their start.
  auto* file = dynamic_cast<TFileSource*>(&clip);
  const bool indexed = file && file->Index() && PicturesInStampOrder(*file->Index());
  if (indexed) target = TargetFromIndex(*file->Index(), time);
  const TDecoderFactory base = factory ? factory : StandardDecoderFactory({}, 0);
  const TDecoderFactory hiding = [base, target](std::uint8_t kind, TWindowHandle window) {
    std::unique_ptr<TDecodeBase> decoder = base(kind, window);
    if (decoder) decoder->HidePicturesBefore(target);
    return decoder;
  };

  // Declared before the router, whose decoders write it until they close.
  TStillState state;
  const auto done = [&] {  // under state.lock
    return state.have && (target != kNoTime ? state.reached : state.past);
  };
  TDecoderRouter router(hiding);
  router.AddChannel(0, kStillWindow);
  router.SetOnFrame([&](int, const TFrameInfo& info, const std::uint8_t* payload) {
    if (info.IsAudio || info.Width <= 0 || payload == nullptr) return;
    {
      std::lock_guard<std::mutex> guard(state.lock);
      if (info.Stamp > time && state.have) {
        state.past = true;
      } else if (!state.have || info.Stamp >= state.info.Stamp) {
        // Pictures come in display order: the newest at or before the time
        // (or, before the first frame, the first) is the one.
        state.info = info;
        state.picture.assign(payload, payload + info.DataSize);
        state.have = true;
        if (target != kNoTime && info.Stamp >= target) state.reached = true;
        if (info.Stamp > time) state.past = true;
      }
    }
    state.arrived.notify_all();
  });

  // The run-up is not paced: the player's clock is one of its own.
  TManualClock clock;
  bool ended = false;         // this thread only: the clip has nothing more
  std::int64_t delivered = 0;  // this thread only: frames the player delivered
  {
    TFilePlayer player(clock, TFilePlayer::TThreadMode::kManualTicks);
    player.SetOnFrame([&](std::int32_t, const TFrameHeader& header, const std::uint8_t* data) {
      ++delivered;
      router.DeliverFrame(0, header, data);
    });
    player.SetOnClipEnd([&](IVideoSourcePlayer*, IQuernBasicSource*, bool) { ended = true; });
    // The player marks the clip active while it has it; the caller's mark
    // is put back after.
    const bool wasActive = clip.IsActive();
    if (!player.AddSource(&clip)) {
      error = player.GetLastError();
      return false;
    }
    player.SetSpeed(1);
    player.Pause();
    const auto isDone = [&] {
      std::lock_guard<std::mutex> guard(state.lock);
      return done();
    };
    if (indexed) {
      player.Seek(time);
      player.PlayerTick();
      // A codec with frame threads still holds the last pictures it was
      // given: draining hands them out at no cost, where decoding on would
      // cost the frames after the target (often the next group's key
      // frame, the dearest of all). Decoders that deliver on threads of
      // their own keep their state and get the frames after.
      if (!isDone()) router.DrainChannel(0);
      for (int extra = 0; extra < kMaxExtraFrames && !ended && !isDone(); ++extra) {
        player.StepForward();
        player.PlayerTick();
      }
    } else {
      // Without an index a seek lands near the time, not on the key frame
      // before it: decoding starts at the clip's start.
      clip.GoToStart();
      for (int idle = 0; idle < kMaxIdleReads && !ended && !isDone(); ++idle) {
        const std::int64_t before = delivered;
        player.StepForward();
        player.PlayerTick();
        if (delivered != before) idle = 0;
      }
    }
    player.RemoveSource(&clip);
    clip.SetActive(wasActive);
  }
  // At the clip's end the codec still holds the last pictures.
  bool finished = false;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    finished = done();
  }
  if (!finished) router.DrainChannel(0);
  {
    std::unique_lock<std::mutex> lock(state.lock);
    // Only a decoder with threads of its own still delivers now; without a
    // known target there is nothing more to wait for.
    if (target != kNoTime) state.arrived.wait_for(lock, kPictureWait, done);
    if (state.have) {
      still.Info = state.info;
      still.Picture = std::move(state.picture);
      still.Stamp = target != kNoTime && state.reached ? target : state.info.Stamp;
    }
  }
  // The decoders end (and their threads with them) before the state goes.
  const std::string why = router.GetLastError();
  router.RemoveAllChannels();
  if (still.Picture.empty()) {
    error = "nothing could be decoded" + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  return true;
}

}  // namespace ospry
