// ospry-clip snapshot: one picture of a clip as a bitmap file.
//
// Opens the file the way the viewer does (sources the build knows, tried in
// the viewer's order), finds the picture's stamp (pictures are numbered in
// the order they are shown; a clip container answers from its index),
// decodes the picture that carries it with the session's still picture (the
// exact seek of playing: from the key frame at or before it, so the cost does
// not grow with the file) and writes it through MakeBitmap.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "tools/ExitCodes.h"
#include "tools/clip/ClipFileOpen.h"
#include "tools/clip/Commands.h"
#include "viewer/render/DrawYUV_New.h"
#include "viewer/session/U_StillPicture.h"

namespace ospry::clip {
namespace {

constexpr const char* kStampPattern = "yyyy/mm/dd hh:nn:ss.zzz";

struct TSnapshotOptions {
  std::string file;
  std::optional<long long> frame;
  std::string at;
  int channel = 0;
  std::string output;
  bool json = false;
};

int Run(const TSnapshotOptions& options) {
  OverrideSeparators('/', ':');
  TDateTime at = kNoTime;
  if (!options.at.empty() && !ParseCommandLineTime(options.at, at)) {
    std::cerr << "snapshot: --at must look like \"yyyy/mm/dd hh:nn:ss\" or \"yyyy-mm-dd hh:nn:ss\", with or "
                 "without \".zzz\" milliseconds\n";
    return tools::kExitUsage;
  }
  TOpenedFile opened = OpenClipFile(options.file);
  auto& sources = opened.Sources;
  if (opened.RawVendor) {
    // The library shows such a file only by playing it into a window, at its
    // own pace: no way to pick one exact frame from outside.
    std::cerr << "snapshot: " << options.file
              << ": snapshot needs a clip file, a multi-clip file or an MPEG file; a raw vendor file is "
                 "decoded only inside the vendor library while it plays (try `ospry-clip play`)\n";
    return tools::kExitUsage;
  }
  if (sources.empty()) {
    std::cerr << "snapshot: " << options.file << ": " << opened.Error << "\n";
    return opened.Damaged ? tools::kExitFailed : tools::kExitUsage;
  }
  if (options.channel < 0 || options.channel >= static_cast<int>(sources.size())) {
    std::cerr << "snapshot: --channel " << options.channel << ": the file has " << ChannelRange(sources.size())
              << "\n";
    return tools::kExitUsage;
  }
  IQuernVideoSource& source = *sources[options.channel];
  if (at != kNoTime) {
    const std::string outside = TimeOutsideClips(std::vector<IQuernBasicSource*>{&source}, at);
    if (!outside.empty()) {
      std::cerr << "snapshot: --at " << outside << "\n";
      return tools::kExitUsage;
    }
  }
  // A time typed to the millisecond takes the picture stamped in it.
  TDateTime time = at == kNoTime ? at : at + MillisecondsToDays(0.5);
  if (options.frame) {
    std::int64_t pictures = 0;
    if (*options.frame < 0 || !PictureStamp(source, *options.frame, time, pictures)) {
      if (pictures > 0)
        std::cerr << "snapshot: --frame " << *options.frame << ": channel " << options.channel << " has pictures 0 to "
                  << pictures - 1 << "\n";
      else
        std::cerr << "snapshot: the wanted picture is not in the file\n";
      return tools::kExitUsage;
    }
  }
  // The same exact seek as playing: from the key frame at or before the
  // picture, found through the clip's index.
  TStillPicture still;
  std::string error;
  if (!DecodeStillPicture(source, time, {}, still, error)) {
    std::cerr << "snapshot: " << error << "\n";
    return 1;
  }
  const TFrameInfo& wantedInfo = still.Info;
  const std::vector<std::uint8_t>& wantedBytes = still.Picture;
  const TBitmapBytes bitmap = TDrawYUV::MakeBitmap(wantedBytes.data(), wantedInfo.Width, wantedInfo.Height, true,
                                                   wantedInfo.Colour);
  if (bitmap.empty() || !WriteWholeFile(options.output, bitmap.data(), static_cast<std::int64_t>(bitmap.size()))) {
    std::cerr << "snapshot: Snapshot failed: cannot write " << options.output << "\n";
    return 1;
  }
  const std::string stamp = FormatDateTime(kStampPattern, still.Stamp);
  if (options.json) {
    nlohmann::json out = {{"file", options.file}, {"channel", options.channel}, {"stamp", stamp},
                          {"width", wantedInfo.Width}, {"height", wantedInfo.Height},
                          {"output", options.output}};
    std::cout << out.dump(2) << "\n";
  } else {
    std::cout << stamp << " " << wantedInfo.Width << "x" << wantedInfo.Height << " -> " << options.output << "\n";
  }
  return 0;
}

TRegisterCommand reg([](CLI::App& app) {
  auto options = std::make_shared<TSnapshotOptions>();
  CLI::App* command = app.add_subcommand("snapshot", "Write one picture of a clip as a 24-bit bitmap file");
  command->add_option("file", options->file, "Clip package, clip file, multi-clip file or MPEG file")->required();
  auto* frameOption = command->add_option("--frame", options->frame, "Number of the video frame, counted from 0");
  auto* atOption = command->add_option(
      "--at", options->at,
      "Time of the picture, \"yyyy/mm/dd hh:nn:ss[.zzz]\" or \"yyyy-mm-dd hh:nn:ss[.zzz]\"; within a clip");
  frameOption->excludes(atOption);
  command->add_option("--channel", options->channel, "Channel (clip of a multi-clip file), from 0")
      ->check(CLI::NonNegativeNumber);
  command->add_option("-o,--output", options->output, "Bitmap file to write")->required();
  command->add_flag("--json", options->json, "Print the result as JSON");
  command->callback([options, frameOption, atOption] {
    if (frameOption->count() == 0 && atOption->count() == 0) {
      std::cerr << "snapshot: give --frame N or --at TIME\n";
      SetExitCode(tools::kExitUsage);
      return;
    }
    SetExitCode(Run(*options));
  });
});

}  // namespace
}  // namespace ospry::clip
