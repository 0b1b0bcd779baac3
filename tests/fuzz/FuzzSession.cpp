#include "tests/fuzz/FuzzSession.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "tests/fuzz/FuzzInput.h"
#include "viewer/decoding/U_DecodeVendor.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/session/U_PlaySession.h"

namespace ospry::fuzz {
namespace {

// One round of every thread the session would run: a player tick per file
// player, a few render ticks per throttle, 40 ms of the manual clock, and
// the queued events delivered as the main thread would.
void Run(TPlaySession& session, TManualClock& clock, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (int channel = 0; channel < session.ChannelCount(); ++channel)
      if (TFilePlayer* player = session.FilePlayer(channel)) player->PlayerTick();
    for (int channel = 0; channel < session.ChannelCount(); ++channel)
      if (TRenderThrottle* throttle = session.Throttle(channel))
        for (int i = 0; i < 4; ++i) throttle->RenderTick();
    clock.AdvanceMs(40);
    session.DeliverEvents();
  }
}

}  // namespace

int FuzzSession(const std::uint8_t* data, std::size_t size) {
  static TFuzzInputFile input;
  if (!input.Store(data, size)) return 0;
  TManualClock clock;
  TSessionOptions options;
  options.Clock = &clock;
  options.ManualTicks = true;
  // The vendor library paces its input retries on the manual clock too.
  options.Decoders = StandardDecoderFactory([&clock](std::uint8_t, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    return std::make_unique<TDecodeVendor>(window, clock, std::string());
  });
  TPlaySession session(options);
  session.SetWake([] {});
  // The vendor library decodes on threads of its own: a clip of its stream
  // kind is given a moment (50 ms at most) to deliver its first picture, so
  // that pictures from the library take the session's whole road.
  std::atomic<bool> vendorFrames{false};
  std::atomic<int> pictures{0};
  session.SetFrameObserver([&vendorFrames](int, const TFrameHeader& header) {
    if (header.StreamKind == 2) vendorFrames = true;
  });
  session.SetPictureObserver([&pictures](int, TFrameInfo&) { ++pictures; });
  if (!session.OpenFile(input.Path(), true)) return 0;
  session.StartPlayback();
  Run(session, clock, 12);
  for (int wait = 0; vendorFrames && pictures == 0 && wait < 50; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Run(session, clock, 2);
  const TChannelView view = session.ChannelView(session.SelectedChannel());
  if (!view.Segments.empty()) {
    const TTimeSegment& first = view.Segments.front();
    session.Seek(first.Start + (view.Segments.back().End - first.Start) / 2);
    Run(session, clock, 6);
  }
  session.SetChannelSpeed(session.SelectedChannel(), -1);
  Run(session, clock, 6);
  // Paused, the faster and rewind buttons step one picture each way.
  session.PressButton(TPlayButton::kPause);
  session.PressButton(TPlayButton::kFaster);
  session.PressButton(TPlayButton::kRewind);
  Run(session, clock, 2);
  session.PressButton(TPlayButton::kBackPlay);
  Run(session, clock, 2);
  session.SetSyncPlay(!session.SyncPlay());
  session.PressButton(TPlayButton::kFaster);
  Run(session, clock, 4);
  session.CloseFile();
  return 0;
}

}  // namespace ospry::fuzz
