// ospry-clip snapshot: one picture of a clip as a bitmap file.
//
// Opens the file the way the viewer does (sources the build knows, tried in
// the viewer's order), numbers the pictures in the order they are shown,
// decodes the chosen channel from the key frame before the wanted picture's
// group (B-frames at a group's start may refer to the group before) and
// writes the picture that carries the wanted stamp through MakeBitmap.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "tools/ExitCodes.h"
#include "tools/clip/ClipFileOpen.h"
#include "tools/clip/Commands.h"
#include "viewer/decoding/U_DecoderRouter.h"
#include "viewer/render/DrawYUV_New.h"

namespace ospry::clip {
namespace {

constexpr const char* kStampPattern = "yyyy/mm/dd hh:nn:ss.zzz";
// A GOP longer than this is cut from its start: streams without key frames
// must not make the buffer grow with the file.
constexpr std::size_t kMaxBufferedFrames = 1000;
// Frames fed past the wanted one at most, for codecs that delay pictures.
constexpr int kMaxExtraFrames = 32;
// How many frames after it a frame may be shown at most (B-frames).
constexpr std::size_t kReorderWindow = 16;
// The vendor decoder hands pictures back on the library's own threads, after
// its Decode has returned: how long to wait for the wanted one at most.
constexpr auto kPictureWait = std::chrono::seconds(5);

struct TSnapshotOptions {
  std::string file;
  std::optional<long long> frame;
  std::string at;
  int channel = 0;
  std::string output;
  bool json = false;
};

struct TEncodedFrame {
  TFrameHeader header;
  std::vector<std::uint8_t> data;
};

bool IsVideoKind(std::uint8_t kind) {
  return kind == 2 || kind == 3 || kind == 5 || kind == 6 || kind == 13 || kind == 15 || kind == 16 ||
         kind == kStreamKindMpeg1 || kind == kStreamKindMpeg2 || kind == kStreamKindHevc;
}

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
  source.SetSpeed(1);
  source.GoToStart();

  // Pictures are numbered, and --at finds them, in the order they are shown:
  // frames arrive in decoding order, each stamped with its presentation
  // time, and a codec with B-frames shows a frame up to kReorderWindow
  // frames after it arrives. The stamps wait in a heap until that many later
  // frames have come; then the smallest is the next picture shown.
  std::deque<TEncodedFrame> frames;      // decoding order, from a key frame
  std::vector<std::size_t> keys;         // places of the key frames in frames
  std::vector<TEncodedFrame> streamHeaders;  // stream header pseudo-frames
  std::priority_queue<TDateTime, std::vector<TDateTime>, std::greater<>> waiting;
  long long shown = -1;                  // number of the last picture settled
  TDateTime wanted = kNoTime;            // presentation stamp of the wanted picture
  bool done = false;
  const TDateTime halfMs = MillisecondsToDays(0.5);
  const auto settle = [&](std::size_t keep) {
    while (!done && waiting.size() > keep) {
      const TDateTime stamp = waiting.top();
      waiting.pop();
      ++shown;
      if (options.frame) {
        if (shown == *options.frame) wanted = stamp, done = true;
      } else if (stamp <= at + halfMs) {
        wanted = stamp;  // the latest picture at or before the time
      } else {
        done = true;
      }
    }
  };
  TEncodedFrame frame;
  std::int32_t sourceId = 0;
  TDateTime time = 0;
  for (int idle = 0; idle < 1000 && !done;) {
    const TReadResult result = source.ReadFrame(sourceId, frame.data, frame.header, time);
    if (result == kReadPastEnd || result == kReadBeforeStart) break;
    if (result != kReadFrame) {
      ++idle;
      continue;
    }
    idle = 0;
    if (frame.header.FrameType == kFrameStreamHeader && IsVideoKind(frame.header.StreamKind)) {
      streamHeaders.push_back(frame);
      continue;
    }
    if (!IsVideoKind(frame.header.StreamKind) || frame.header.FrameType == kFrameAudio) continue;
    if (frame.header.FrameType == kFrameKey) keys.push_back(frames.size());
    frames.push_back(frame);
    waiting.push(frame.header.Stamp);
    settle(kReorderWindow);
    // Two groups before the one that holds the last kReorderWindow + 1
    // frames are no longer needed (the one just before stays: a group may
    // open with pictures that refer to it); a stream without key frames is
    // cut at kMaxBufferedFrames.
    while (keys.size() >= 3 && frames.size() - keys[2] > kReorderWindow) {
      const std::size_t drop = keys[1];
      frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(drop));
      keys.erase(keys.begin());
      for (std::size_t& key : keys) key -= drop;
    }
    while (frames.size() > kMaxBufferedFrames) {
      frames.pop_front();
      if (!keys.empty() && keys.front() == 0) keys.erase(keys.begin());
      for (std::size_t& key : keys) --key;
    }
  }
  settle(0);  // the end of the file: the rest are shown in stamp order
  if (wanted == kNoTime) {
    if (options.frame && shown >= 0)
      std::cerr << "snapshot: --frame " << *options.frame << ": channel " << options.channel << " has pictures 0 to "
                << shown << "\n";
    else
      std::cerr << "snapshot: the wanted picture is not in the file\n";
    return options.frame ? tools::kExitUsage : tools::kExitFailed;
  }

  // The handler may run on a decoding library's thread: picture, pictureInfo
  // and found are guarded by pictureMutex and only read under it. The wanted
  // picture is the one that carries the wanted stamp.
  std::mutex pictureMutex;
  std::condition_variable pictureArrived;
  std::vector<std::uint8_t> picture;
  TFrameInfo pictureInfo{};
  bool found = false;
  const auto haveWanted = [&] {
    std::lock_guard<std::mutex> lock(pictureMutex);
    return found;
  };
  // Declared after what its handler touches, so that it is destroyed (and its
  // decoders closed, their threads ended) before those go away.
  TDecoderRouter router;
  router.AddChannel(0, 1);
  router.SetOnFrame([&](int, const TFrameInfo& info, const std::uint8_t* payload) {
    if (info.IsAudio || info.Width <= 0) return;
    {
      std::lock_guard<std::mutex> lock(pictureMutex);
      if (found || std::abs(info.Stamp - wanted) > halfMs) return;
      found = true;
      picture.assign(payload, payload + info.DataSize);
      pictureInfo = info;
    }
    pictureArrived.notify_all();
  });
  for (const TEncodedFrame& header : streamHeaders) router.DeliverFrame(0, header.header, header.data.data());
  for (const TEncodedFrame& encoded : frames) {
    if (haveWanted()) break;
    router.DeliverFrame(0, encoded.header, encoded.data.data());
  }
  for (int extra = 0; extra < kMaxExtraFrames && !haveWanted();) {
    const TReadResult result = source.ReadFrame(sourceId, frame.data, frame.header, time);
    if (result == kReadPastEnd || result == kReadBeforeStart) break;
    if (result != kReadFrame || !IsVideoKind(frame.header.StreamKind) || frame.header.FrameType == kFrameAudio) {
      continue;
    }
    ++extra;
    router.DeliverFrame(0, frame.header, frame.data.data());
  }
  // At the end of the file the codec still holds the last pictures.
  if (!haveWanted()) router.DrainChannel(0);
  std::vector<std::uint8_t> wantedBytes;
  TFrameInfo wantedInfo{};
  {
    std::unique_lock<std::mutex> lock(pictureMutex);
    pictureArrived.wait_for(lock, kPictureWait, [&] { return found; });
    wantedBytes = picture;
    wantedInfo = pictureInfo;
  }
  if (wantedBytes.empty()) {
    std::cerr << "snapshot: nothing could be decoded" << (router.GetLastError().empty() ? "" : ": ")
              << router.GetLastError() << "\n";
    return 1;
  }
  const TBitmapBytes bitmap = TDrawYUV::MakeBitmap(wantedBytes.data(), wantedInfo.Width, wantedInfo.Height, true,
                                                   wantedInfo.Colour);
  if (bitmap.empty() || !WriteWholeFile(options.output, bitmap.data(), static_cast<std::int64_t>(bitmap.size()))) {
    std::cerr << "snapshot: Snapshot failed: cannot write " << options.output << "\n";
    return 1;
  }
  const std::string stamp = FormatDateTime(kStampPattern, wanted);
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
