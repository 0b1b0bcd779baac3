#pragma once
// Fixtures for the session tests: clip files, multi-clip files and packages
// written with the project's writers into a private folder, a decoder that
// turns every video frame into a 4 x 4 test picture carrying the frame's
// stamp (so the tests see which frame reached the screen), and an events
// recorder.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/decoding/U_DecoderRouter.h"
#include "tests/playback/RecordingOutputs.h"
#include "viewer/session/U_PlaySession.h"

namespace ospry::testing {

inline constexpr TDateTime kClipStart = 46000.5;  // noon
inline constexpr int kGop = 5;

// A private folder, removed with everything in it.
class TSessionFolder {
public:
  TSessionFolder();
  ~TSessionFolder();
  std::string File(const std::string& name) const { return path_ + name; }

private:
  std::string path_;
};

struct TClipPlan {
  std::string channelName = "Gate";
  TDateTime start = kClipStart;
  int frames = 15;  // 40 ms apart, a key frame every gop
  int gop = kGop;
  bool invalid = false;  // junk where the container should be
};

// One clip container (prefixed with junk bytes when asPackage, as a
// package's launcher image precedes its clip).
std::string WriteClipFile(const TSessionFolder& folder, const std::string& name, const TClipPlan& clip,
                          bool asPackage = false);
// A multi-clip file of the clips, in play-list (0) or sync (1) mode.
std::string WriteMultiClip(const TSessionFolder& folder, const std::string& name,
                           const std::vector<TClipPlan>& clips, std::uint8_t mode);
// Gate, Yard and Door, each of frames frames from kClipStart, in sync mode.
std::string WriteSyncOfThree(const TSessionFolder& folder, int frames = 15);
std::string WriteRawVendor(const TSessionFolder& folder, const std::string& name);
std::string WriteMpeg(const TSessionFolder& folder, const std::string& name);
std::string WriteText(const TSessionFolder& folder, const std::string& name);
// The stamp of frame i of a clip starting at start.
inline TDateTime FrameStamp(TDateTime start, int i) { return start + 40.0 * i / kMsPerDay; }

// Three clips in a play list, each of 15 x speedFactor frames (about 0.6 s
// of wall time at that speed), 200 ms apart.
struct TPlayListFile {
  std::string path;
  TTimeSegments clips;  // first and last frame stamp of each clip
};
TPlayListFile WritePlayListOfThree(const TSessionFolder& folder, double speedFactor);

// Every video kind decodes into a test picture of its stamp (width x
// height); stream headers give nothing.
TDecoderFactory StampDecoders(int width = 4, int height = 4);

// A session decoding into stamp pictures, extracting into folder, with the
// vendor library built here. With manualTicks its players and throttles
// start no thread (the test ticks them), on clock when given.
TSessionOptions StampOptions(const TSessionFolder& folder, bool manualTicks = false, IClock* clock = nullptr);

// Waits, calling idle (which lets about 10 ms pass), until the selected
// channel's player has ended its list (10 s at most) and the pictures left
// in the throttles were drawn (2 s at most). False when the list did not end.
bool PlayToTheEnd(TPlaySession& session, const std::function<void()>& idle);

// Pictures were drawn in stamp order in the playing direction, across the
// clip boundaries, and every clip reached the screen.
void ExpectPlayedInOrder(const std::vector<TDrawRecord>& draws, double speed, const TTimeSegments& clips);

// Records every event as a line of text.
class TEventLog final : public ISessionEvents {
public:
  void OnCursorTime(int channel, TDateTime stamp, const std::string& timeText) override;
  void OnFitToPicture(int channel, int width, int height) override;
  void OnSelectionChanged(const TChannelView& view) override;
  void OnStateChanged(int channel, const std::string& state, double speed) override;
  void OnPlaylistChanged(int channel, IQuernBasicSource* current) override;
  void OnSyncPlayChanged(bool on) override;
  void OnSoundChanged(bool on) override;
  void OnClosed() override;
  void OnMessage(const std::string& text) override;

  std::vector<std::string> Lines();
  std::vector<std::string> Take();
  TChannelView LastView();
  // The newest time the cursor was given; kNoTime before any.
  TDateTime LastCursor();
  int Count(const std::string& prefix);

private:
  void Add(std::string line);
  std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
  TChannelView lastView_;           // guarded by lock_
  TDateTime lastCursor_ = kNoTime;  // guarded by lock_
};

// Every channel of session draws into the one log.
void DrawIntoLog(TPlaySession& session, std::shared_ptr<TDrawLog> draws);

// A session on a manual clock whose player and render threads the test runs
// by hand; each channel draws into a log of its own (draws_[channel]), timed
// on that clock.
class TManualSessionTest : public ::testing::Test {
protected:
  TManualSessionTest();
  TSessionOptions Options();
  std::vector<TDateTime> Stamps(int channel = 0) { return draws_[static_cast<std::size_t>(channel)]->Stamps(); }

  TManualClock clock_;
  TSessionFolder folder_;
  TEventLog events_;
  std::vector<std::shared_ptr<TDrawLog>> draws_;
  TPlaySession session_;
};

}  // namespace ospry::testing
