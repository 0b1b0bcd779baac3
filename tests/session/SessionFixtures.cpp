/*
 * Builds the inputs and observers the session tests use. Clip containers, multi-clip files and
 * vendor, media and text files are written into a temporary folder that is deleted with its folder
 * object. A decoder factory makes decoders that turn each video frame's stamp into a small test
 * picture, and an event log keeps session callbacks as text lines under a mutex. WriteContainer
 * serves both the single-clip and multi-clip writers. PlayToTheEnd and ExpectPlayedInOrder drive
 * and check playback, and TManualSessionTest wires each channel to its own draw log on a manual
 * clock.
 */
#include "tests/session/SessionFixtures.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "tests/playback/RecordingOutputs.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaWriter.h"
#include "tools/writer/vendor/VendorMedia.h"
#include "tools/writer/vendor/VendorWriter.h"

namespace ospry::testing {

TSessionFolder::TSessionFolder() {
  std::string pattern = TempFolder() + "ospry-session-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, hence the writable buffer; if it fails, path_
  // stays empty, so File returns bare names and the destructor removes nothing.
  if (char* made = ::mkdtemp(pattern.data())) path_ = std::string(made) + "/";
}

TSessionFolder::~TSessionFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

namespace {

void WriteContainer(writer::TOutput& out, const TClipPlan& clip) {
  // An invalid plan writes 200 'x' bytes where a container should be, so the file cannot be read
  // as a clip.
  if (clip.invalid) {
    out.Write(std::string(200, 'x'));
    return;
  }
  writer::TContainerWriter w(out, false);
  w.AddHeader(3, std::string(40, 'H'));
  for (int i = 0; i < clip.frames; ++i)
    w.AddFrame(3, i % clip.gop == 0 ? kFrameKey : 2, FrameStamp(clip.start, i), "frame " + std::to_string(i));
  // Frames() is read with back(), so a plan needs at least one frame.
  w.AddClipOver(0, clip.frames, w.Frames().back().Stamp);
  TDvrInfo info;
  info.DvrName = "Recorder";
  info.ChannelName = clip.channelName;
  info.StartTime = clip.start;
  // The end time is the last frame's stamp; for 15 frames that is start plus 14 x 40 = 560 ms.
  info.EndTime = FrameStamp(clip.start, clip.frames - 1);
  w.AddDvrInfo(info);
  w.Finish();
}

}  // namespace

std::string WriteClipFile(const TSessionFolder& folder, const std::string& name, const TClipPlan& clip,
                          bool asPackage) {
  const std::string path = folder.File(name);
  writer::TFileOutput out;
  out.Create(path);
  // The package prefix is 4096 bytes ("MZ" plus 4094 bytes of 0x90) placed before the container.
  if (asPackage) out.Write(std::string("MZ") + std::string(4094, '\x90'));
  WriteContainer(out, clip);
  out.Close();
  return path;
}

std::string WriteMultiClip(const TSessionFolder& folder, const std::string& name, const std::vector<TClipPlan>& clips,
                           std::uint8_t mode) {
  const std::string path = folder.File(name);
  writer::TFileOutput out;
  out.Create(path);
  writer::TMultiClipWriter multi(out);
  for (const TClipPlan& clip : clips) {
    WriteContainer(out, clip);
    TDvrInfo info;
    info.ChannelName = clip.channelName;
    // The position is read after the clip is written, so each entry gets the offset where that
    // clip's bytes end; the info carries only the channel name.
    multi.AddClip(info, out.Position());
  }
  // The mode is set once all clips are added, before Finish writes the file.
  multi.SetMode(mode);
  multi.Finish();
  out.Close();
  return path;
}

std::string WriteRawVendor(const TSessionFolder& folder, const std::string& name) {
  writer::TVendorMediaOptions options;
  options.frameCount = 50;
  const std::string path = folder.File(name);
  writer::WriteRawVendorFile(path, writer::MakeVendorStream(options));
  return path;
}

std::string WriteMpeg(const TSessionFolder& folder, const std::string& name) {
  const std::string path = folder.File(name);
  media::TVideoSettings video;
  video.Width = 64;
  video.Height = 48;
  video.Frames = 10;
  // A 64 x 48 H.264 file of 10 frames with no audio settings.
  media::WriteMediaFile(path, "h264", &video, nullptr);
  return path;
}

std::string WriteText(const TSessionFolder& folder, const std::string& name) {
  const std::string path = folder.File(name);
  std::ofstream(path) << "Nothing to play here.\n";
  return path;
}

namespace {

class TStampDecoder final : public TDecodeBase {
public:
  TStampDecoder(TWindowHandle window, int width, int height) : TDecodeBase(window), width_(width), height_(height) {}
  void Open(const TFrameHeader&, const std::uint8_t*) override {}
  int Decode(const TFrameHeader& header, const std::uint8_t*) override {
    // Stream and audio headers produce no picture and count as zero frames decoded.
    if (header.FrameType == kFrameStreamHeader || header.FrameType == kFrameAudioHeader) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    // Without a callback the frame is dropped. The lock is held through the callback, so
    // SetOnFrame cannot replace it mid-call.
    if (!callback_) return 0;
    const auto picture = TestPicture(header.Stamp, width_, height_);
    callback_(TestPictureInfo(header.Stamp, width_, height_, Window), picture.data());
    return 1;
  }
  void Close() override {}
  void SetOnFrame(TDecodedFrameEvent callback) override {
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = std::move(callback);
  }

private:
  const int width_;
  const int height_;
  std::mutex lock_;
  TDecodedFrameEvent callback_;  // guarded by lock_
};

}  // namespace

TDecoderFactory StampDecoders(int width, int height) {
  return [width, height](std::uint8_t kind, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    // Kind 0 gets no decoder; every other kind gets a stamp decoder of the given size.
    if (kind == 0) return nullptr;
    return std::make_unique<TStampDecoder>(window, width, height);
  };
}

TPlayListFile WritePlayListOfThree(const TSessionFolder& folder, double speedFactor) {
  // The count is truncated; at speed 2 there are 30 frames, 1.2 s of stamps, about 0.6 s of wall
  // time.
  const int frames = static_cast<int>(15 * speedFactor);
  TPlayListFile file;
  std::vector<TClipPlan> clips;
  for (int c = 0; c < 3; ++c) {
    // Clip starts are frames x 40 + 200 ms apart; for 15 frames that is 800 ms, with the last
    // frame at 560 ms.
    TClipPlan clip{"Gate", kClipStart + c * (frames * 40.0 + 200.0) / kMsPerDay, frames};
    clips.push_back(clip);
    file.clips.push_back({FrameStamp(clip.start, 0), FrameStamp(clip.start, frames - 1)});
  }
  file.path = WriteMultiClip(folder, "playlist.clip", clips, kModePlayList);
  return file;
}

bool PlayToTheEnd(TPlaySession& session, const std::function<void()>& idle) {
  using namespace std::chrono_literals;
  const int channel = session.SelectedChannel();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!session.ChannelEnded(channel) && std::chrono::steady_clock::now() < deadline) idle();
  const bool ended = session.ChannelEnded(channel);
  // Pausing first stops the player from queuing more pictures while the queue drains.
  session.Player(channel)->Pause();
  // The last pictures leave the queue (after the prebuffer second at most).
  const auto drained = std::chrono::steady_clock::now() + 2s;
  while (session.Throttle(channel)->PendingCount() > 0 && std::chrono::steady_clock::now() < drained) idle();
  return ended;
}

void ExpectPlayedInOrder(const std::vector<TDrawRecord>& draws, double speed, const TTimeSegments& clips) {
  for (std::size_t i = 1; i < draws.size(); ++i) {
    // Equal neighbouring stamps pass; only a step against the playing direction fails.
    if (speed > 0)
      EXPECT_GE(draws[i].PictureStamp, draws[i - 1].PictureStamp) << "picture " << i;
    else
      EXPECT_LE(draws[i].PictureStamp, draws[i - 1].PictureStamp) << "picture " << i;
  }
  for (const auto& range : clips) {
    bool seen = false;
    // A clip counts as reached if any drawn stamp lies within its inclusive start and end.
    for (const auto& draw : draws) seen = seen || (draw.PictureStamp >= range.Start && draw.PictureStamp <= range.End);
    EXPECT_TRUE(seen) << "clip at " << range.Start;
  }
}

void TEventLog::Add(std::string line) {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.push_back(std::move(line));
}

void TEventLog::OnCursorTime(int channel, TDateTime stamp, const std::string& timeText) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    lastCursor_ = stamp;
  }
  Add("cursor " + std::to_string(channel) + " " + timeText);
}

TDateTime TEventLog::LastCursor() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastCursor_;
}
void TEventLog::OnFitToPicture(int channel, int width, int height) {
  Add("fit " + std::to_string(channel) + " " + std::to_string(width) + "x" + std::to_string(height));
}
void TEventLog::OnSelectionChanged(const TChannelView& view) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    lastView_ = view;
  }
  Add("select " + std::to_string(view.Channel) + " " + view.DvrName + "/" + view.ChannelName);
}
void TEventLog::OnStateChanged(int channel, const std::string& state, double speed) {
  std::ostringstream line;
  line << "state " << channel << " " << state << " " << speed;
  Add(line.str());
}
void TEventLog::OnPlaylistChanged(int channel, IQuernBasicSource* current) {
  // A null source is logged as "none".
  Add("playlist " + std::to_string(channel) + " " + (current ? current->GetFileName() : std::string("none")));
}
void TEventLog::OnSyncPlayChanged(bool on) { Add(on ? "sync on" : "sync off"); }
void TEventLog::OnSoundChanged(bool on) { Add(on ? "sound on" : "sound off"); }
void TEventLog::OnClosed() { Add("closed"); }
void TEventLog::OnMessage(const std::string& text) { Add("message " + text); }

std::vector<std::string> TEventLog::Lines() {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}
std::vector<std::string> TEventLog::Take() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  // The swap empties the log and returns its lines under one lock, so no line is lost or read
  // twice.
  out.swap(lines_);
  return out;
}
TChannelView TEventLog::LastView() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastView_;
}
int TEventLog::Count(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(lock_);
  int count = 0;
  // rfind at position 0 is a starts-with test; an empty prefix counts every line.
  for (const auto& line : lines_) count += line.rfind(prefix, 0) == 0;
  return count;
}

std::string WriteSyncOfThree(const TSessionFolder& folder, int frames) {
  return WriteMultiClip(folder, "sync.clip",
                        {TClipPlan{"Gate", kClipStart, frames}, TClipPlan{"Yard", kClipStart, frames},
                         TClipPlan{"Door", kClipStart, frames}},
                        kModeSyncPlay);
}

void DrawIntoLog(TPlaySession& session, std::shared_ptr<TDrawLog> draws) {
  // Every channel's renderer writes into the same shared log; the channel index is ignored.
  session.SetOutputFactory([draws](int) {
    TChannelOutputs outputs;
    outputs.Renderer = RecordingRendererFactory(draws);
    return outputs;
  });
}

// session_ is declared after clock_, folder_ and draws_, so Options() and the factory find them
// already constructed.
TManualSessionTest::TManualSessionTest() : session_(Options()) {
  session_.SetEvents(&events_);
  session_.SetOutputFactory([this](int channel) {
    while (static_cast<int>(draws_.size()) <= channel) draws_.push_back(std::make_shared<TDrawLog>());
    TChannelOutputs outputs;
    outputs.Renderer = RecordingRendererFactory(draws_[static_cast<std::size_t>(channel)], clock_);
    return outputs;
  });
}

TSessionOptions StampOptions(const TSessionFolder& folder, bool manualTicks, IClock* clock) {
  TSessionOptions options;
  options.Clock = clock;
  options.ManualTicks = manualTicks;
  options.Decoders = StampDecoders();
  // Passing an empty name yields the folder path itself, with its trailing slash.
  options.ExtractFolder = folder.File("");
  options.VendorLibraryPath = VPLAY_LIBRARY_PATH;
  return options;
}

TSessionOptions TManualSessionTest::Options() { return StampOptions(folder_, true, &clock_); }

}  // namespace ospry::testing
