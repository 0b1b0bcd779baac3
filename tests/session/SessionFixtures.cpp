#include "tests/session/SessionFixtures.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "tests/playback/RecordingOutputs.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaWriter.h"
#include "tools/writer/vendor/VendorMedia.h"
#include "tools/writer/vendor/VendorWriter.h"

namespace ospry::testing {

TSessionFolder::TSessionFolder() {
  std::string pattern = TempFolder() + "ospry-session-XXXXXX";
  if (char* made = ::mkdtemp(pattern.data())) path_ = std::string(made) + "/";
}

TSessionFolder::~TSessionFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

namespace {

void WriteContainer(writer::TOutput& out, const TClipSpec& clip) {
  if (clip.invalid) {
    out.Write(std::string(200, 'x'));
    return;
  }
  writer::TContainerWriter w(out, false);
  w.AddHeader(3, std::string(40, 'H'));
  for (int i = 0; i < clip.frames; ++i)
    w.AddFrame(3, i % kGop == 0 ? kFrameKey : 2, FrameStamp(clip.start, i), "frame " + std::to_string(i));
  w.AddClipOver(0, clip.frames, w.Frames().back().Stamp);
  TDvrInfo info;
  info.DvrName = "Recorder";
  info.ChannelName = clip.channelName;
  info.StartTime = clip.start;
  info.EndTime = FrameStamp(clip.start, clip.frames - 1);
  w.AddDvrInfo(info);
  w.Finish();
}

}  // namespace

std::string WriteClipFile(const TSessionFolder& folder, const std::string& name, const TClipSpec& clip,
                          bool asPackage) {
  const std::string path = folder.File(name);
  writer::TFileOutput out;
  out.Create(path);
  if (asPackage) out.Write(std::string("MZ") + std::string(4094, '\x90'));
  WriteContainer(out, clip);
  out.Close();
  return path;
}

std::string WriteMultiClip(const TSessionFolder& folder, const std::string& name, const std::vector<TClipSpec>& clips,
                           std::uint8_t mode) {
  const std::string path = folder.File(name);
  writer::TFileOutput out;
  out.Create(path);
  writer::TMultiClipWriter multi(out);
  for (const TClipSpec& clip : clips) {
    WriteContainer(out, clip);
    TDvrInfo info;
    info.ChannelName = clip.channelName;
    multi.AddClip(info, out.Position());
  }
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
  using TDecodeBase::TDecodeBase;
  void Open(const TFrameHeader&, const std::uint8_t*) override {}
  int Decode(const TFrameHeader& header, const std::uint8_t*) override {
    if (header.FrameType == kFrameStreamHeader || header.FrameType == kFrameAudioHeader) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (!callback_) return 0;
    const auto picture = TestPicture(header.Stamp);
    callback_(TestPictureInfo(header.Stamp, 4, 4, Window), picture.data());
    return 1;
  }
  void Close() override {}
  void SetOnFrame(TDecodedFrameEvent callback) override {
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = std::move(callback);
  }

private:
  std::mutex lock_;
  TDecodedFrameEvent callback_;  // guarded by lock_
};

}  // namespace

TDecoderFactory StampDecoders() {
  return [](std::uint8_t kind, TWindowHandle window) -> std::unique_ptr<TDecodeBase> {
    if (kind == 0) return nullptr;
    return std::make_unique<TStampDecoder>(window);
  };
}

void TEventLog::Add(std::string line) {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.push_back(std::move(line));
}

void TEventLog::OnCursorTime(int channel, TDateTime, const std::string& timeText) {
  Add("cursor " + std::to_string(channel) + " " + timeText);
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
  for (const auto& line : lines_) count += line.rfind(prefix, 0) == 0;
  return count;
}

}  // namespace ospry::testing
