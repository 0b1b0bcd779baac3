// The end-to-end sources as real clip files made with the project's writer:
// two single-container files of two clips each for synchronised play.
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/playback/EngineIntegration.h"
#include "tools/writer/ClipWriter.h"
#include "viewer/sources/U_FileSource.h"

namespace ospry::testing {
namespace {

using writer::TContainerWriter;
using writer::TFileOutput;

constexpr TDateTime kNoon = 46000.5;
TDateTime At(double ms) { return kNoon + ms / kMsPerDay; }

class TTempFolder {
public:
  TTempFolder() {
    std::string pattern = TempFolder() + "ospry-engine-XXXXXX";
    if (char* made = ::mkdtemp(pattern.data())) path_ = std::string(made) + "/";
  }
  ~TTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// frames 40 ms apart from start, a key frame every gop; each frame's bytes
// name it.
void AddFrames(TContainerWriter& w, TDateTime start, int frames, int gop) {
  const auto first = static_cast<std::int32_t>(w.Frames().size());
  for (int i = 0; i < frames; ++i)
    w.AddFrame(2, i % gop == 0 ? kFrameKey : 2, start + 40.0 * i / kMsPerDay,
               "frame " + std::to_string(first + i));
  w.AddClipOver(first, frames, w.Frames().back().Stamp);
}

void FinishContainer(TContainerWriter& w) {
  w.AddHeader(2, std::string(40, 'H'));
  TDvrInfo info;
  info.DvrName = "recorder";
  info.ChannelName = "channel";
  w.AddDvrInfo(info);
  w.Finish();
}

class TFileSyncPair final : public TSyncPair {
public:
  TFileSyncPair()
      : master_(0, Write("master.bin", 0.0), folder_.Path()),
        secondary_(1, Write("secondary.bin", 1.0 + 20 / kMsPerDay), folder_.Path()) {}
  IQuernVideoSource* Master() override { return &master_; }
  IQuernVideoSource* Secondary() override { return &secondary_; }
  TDateTime SeekTarget() override { return At(1000); }
  TDateTime SeekTimeOfDay() override { return SeekTarget() - std::floor(SeekTarget()); }
  TDateTime AfterGapTimeOfDay() override {
    const TDateTime t = At(15500);
    return t - std::floor(t);
  }

private:
  // 3 s from noon, then after a gap of 12 s another 2 s; shifted by shift.
  std::string Write(const std::string& name, TDateTime shift) {
    const std::string path = folder_.Path() + name;
    TFileOutput out;
    out.Create(path);
    TContainerWriter w(out, false);
    AddFrames(w, At(0) + shift, 75, 10);
    AddFrames(w, At(15000) + shift, 50, 10);
    FinishContainer(w);
    out.Close();
    return path;
  }
  TTempFolder folder_;
  TFileSource master_;
  TFileSource secondary_;
};

}  // namespace

std::unique_ptr<TSyncPair> MakeSyncPair() { return std::make_unique<TFileSyncPair>(); }

}  // namespace ospry::testing
