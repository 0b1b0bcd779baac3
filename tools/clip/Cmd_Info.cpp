// ospry-clip info FILE [--json]: describes a clip container or a multi-clip
// file. The description is built once as JSON; the text form is printed from
// it, so both always say the same.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "tools/ExitCodes.h"
#include "tools/clip/ClipFileOpen.h"
#include "tools/clip/Commands.h"
#include "tools/clip/StreamSummary.h"
#include "viewer/container/U_FrameNaming.h"
#include "vplay/VendorFormat.h"
#include "viewer/container/U_Diagnose.h"
#include "viewer/container/U_ClipReader.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/container/U_IndexParser.h"

namespace ospry::clip {
namespace {

using nlohmann::json;

// Formats with a fixed pattern; RunInfo calls OverrideSeparators first, so the '/' and ':' in the
// output do not depend on the locale.
std::string Time(TDateTime value) { return FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", value); }

// Always eight zero-padded hex digits, so 0x1a prints as "0x0000001a". The 16-byte buffer holds
// those 10 characters plus the terminator.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Gives an empty array, not null, when there are no sections, so PrintSections can call size() and
// loop without a check.
json Sections(const std::vector<TSectionDescriptor>& sections) {
  json out = json::array();
  for (const auto& s : sections) out.push_back({{"kind", s.Kind}, {"name", s.Name}, {"size", s.Size}});
  return out;
}

// Each time is given twice, in the fixed pattern and in ISO form. PrintRecorder prints only the
// fixed-pattern "start" and "end".
json Recorder(const TDvrInfo& info) {
  return {{"recorder", info.DvrName},         {"channel", info.ChannelName},
          {"user", info.UserName},            {"host", info.HostName},
          {"start", Time(info.StartTime)},    {"startIso", FormatIsoLocal(info.StartTime)},
          {"end", Time(info.EndTime)},        {"endIso", FormatIsoLocal(info.EndTime)}};
}

// Rounds to whole milliseconds: 1.23456 s becomes round(1234.56) / 1000 = 1.235 s.
double Rounded(double seconds) { return std::round(seconds * 1000) / 1000; }

// Describes the container that ends at endPosition in file. An invalid one carries only
// endPosition, valid and error, and PrintContainer stops after those same three keys.
json Container(const TReadFile& file, std::int64_t endPosition) {
  TClipReader reader(file, endPosition, false);
  json out = {{"endPosition", endPosition}, {"valid", reader.Valid()}};
  if (!reader.Valid()) {
    out["error"] = reader.Error();
    return out;
  }
  // The index is dereferenced only after the Valid check above.
  const TIndexParser& index = *reader.Index();
  out["variant"] = std::string(reader.ShortEntries() ? kLumentarMagic : kQuernMagic);
  out["description"] = reader.Description();
  out["fileChecksum"] = Hex(reader.FileChecksum());
  out["sections"] = Sections(reader.Sections());
  json clips = json::array();
  for (const auto& c : index.Clips())
    clips.push_back({{"start", Time(c.Start)},
                     {"startIso", FormatIsoLocal(c.Start)},
                     {"end", Time(c.End)},
                     {"endIso", FormatIsoLocal(c.End)},
                     {"durationSeconds", Rounded((c.End - c.Start) * kSecondsPerDay)},
                     {"frameCount", c.FrameCount}});
  out["clips"] = clips;
  json recorders = json::array();
  for (const auto& info : index.DvrInfos()) recorders.push_back(Recorder(info));
  out["recorders"] = recorders;
  json headers = json::array();
  for (const auto& h : index.HeaderEntries()) headers.push_back({{"kind", h.StreamKind}, {"size", h.Size}});
  out["streamHeaders"] = headers;
  // Keyed by (stream kind, frame type). std::map orders by kind first, then type, so the "frames"
  // list comes out in a stable, sorted order.
  std::map<std::pair<int, int>, std::int64_t> counts;
  for (const auto& f : index.Frames()) ++counts[{f.StreamKind, f.FrameType}];
  json frames = json::array();
  for (const auto& [key, count] : counts)
    frames.push_back({{"streamKind", key.first},
                      {"streamKindName", StreamKindName(static_cast<std::uint8_t>(key.first))},
                      {"frameType", key.second},
                      {"frameTypeName", FrameTypeName(static_cast<std::uint8_t>(key.second))},
                      {"count", count}});
  out["frameCount"] = index.FrameCount();
  out["frames"] = frames;
  // Headers go into the summary before any frame. Only headers whose data GetHeaderData returns
  // are added.
  TStreamSummary streams;
  for (const auto& h : index.HeaderEntries()) {
    std::string data;
    if (index.GetHeaderData(h.StreamKind, data)) streams.AddHeader(h.StreamKind, data);
  }
  for (const auto& f : index.Frames()) {
    // The lambda reads a frame's bytes from f.Offset only when the summary calls it.
    streams.AddFrame(f.StreamKind, f.FrameType, f.Stamp, [&file, &f] {
      // A negative DataSize is clamped to zero, which gives an empty buffer instead of a huge
      // allocation.
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(f.DataSize, 0)));
      // A short or failed read clears the buffer, so the summary never sees partial bytes.
      if (!file.PositionalReadExact(f.Offset, bytes.data(), static_cast<std::int64_t>(bytes.size()))) bytes.clear();
      return bytes;
    });
  }
  out["streams"] = streams.ToJson();
  return out;
}

// The indent is "" for the multi-clip header and "  " inside a container.
void PrintSections(const json& sections, const std::string& indent) {
  std::cout << indent << "Sections: " << sections.size() << "\n";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const json& s = sections[i];
    std::cout << indent << "  [" << i << "] kind " << s["kind"].get<int>() << ", \""
              << s["name"].get<std::string>() << "\", " << s["size"].get<std::int64_t>() << " bytes\n";
  }
}

void PrintRecorder(const json& r) {
  std::cout << "recorder \"" << r["recorder"].get<std::string>() << "\", channel \""
            << r["channel"].get<std::string>() << "\", user \"" << r["user"].get<std::string>() << "\", host \""
            << r["host"].get<std::string>() << "\", " << r["start"].get<std::string>() << " - "
            << r["end"].get<std::string>() << "\n";
}

void PrintContainer(const json& c) {
  std::cout << "Container ending at " << c["endPosition"].get<std::int64_t>();
  // Mirrors Container: an invalid entry has only endPosition and error, so nothing more is read
  // from it.
  if (!c["valid"].get<bool>()) {
    std::cout << ": invalid (" << c["error"].get<std::string>() << ")\n";
    return;
  }
  std::cout << ": " << c["variant"].get<std::string>() << "\n";
  std::cout << "  Description: \"" << c["description"].get<std::string>() << "\"\n";
  std::cout << "  File checksum: " << c["fileChecksum"].get<std::string>() << "\n";
  PrintSections(c["sections"], "  ");
  std::cout << "  Clips: " << c["clips"].size() << "\n";
  for (std::size_t i = 0; i < c["clips"].size(); ++i) {
    const json& clip = c["clips"][i];
    std::cout << "    [" << i << "] " << clip["start"].get<std::string>() << " - " << clip["end"].get<std::string>()
              << ", " << clip["frameCount"].get<std::int64_t>() << " frames\n";
  }
  std::cout << "  Recorders: " << c["recorders"].size() << "\n";
  for (std::size_t i = 0; i < c["recorders"].size(); ++i) {
    std::cout << "    [" << i << "] ";
    PrintRecorder(c["recorders"][i]);
  }
  std::cout << "  Stream headers: " << c["streamHeaders"].size() << "\n";
  for (std::size_t i = 0; i < c["streamHeaders"].size(); ++i) {
    const json& h = c["streamHeaders"][i];
    std::cout << "    [" << i << "] kind " << h["kind"].get<int>() << ", " << h["size"].get<std::int64_t>()
              << " bytes\n";
  }
  std::cout << "  Frames: " << c["frameCount"].get<std::int64_t>() << "\n";
  for (const json& f : c["frames"])
    std::cout << "    kind " << f["streamKind"].get<int>() << " (" << f["streamKindName"].get<std::string>()
              << "), type " << f["frameType"].get<int>() << " (" << f["frameTypeName"].get<std::string>()
              << "): " << f["count"].get<std::int64_t>() << "\n";
  std::cout << "  Streams:\n";
  // The stream lines come from the same TextLines used for raw and MPEG files, so both print
  // alike.
  for (const std::string& line : TStreamSummary::TextLines(c["streams"])) std::cout << "    " << line << "\n";
}

// A raw vendor recording: its 40-byte header and the frames of its program
// stream, read without the vendor library. Times count from the recording's
// start; the file carries no date.
json RawVendorFile(const std::string& path) {
  TReadFile file;
  json out = {{"type", "Raw vendor file"}};
  // If the open or the header read fails, only "type" is returned.
  if (!file.Open(path)) return out;
  // The header is read from offset 0 with its fixed size, and reading the program stream starts
  // right after it.
  std::string header(vendor::kStreamHeaderSize, '\0');
  if (!file.PositionalReadExact(0, header.data(), static_cast<std::int64_t>(header.size()))) return out;
  TStreamSummary streams;
  streams.SetVendorHeader(header);
  vendor::TPsParser parser(false);
  // The file is fed to the parser in 1 MiB blocks.
  std::vector<std::uint8_t> block(1 << 20);
  bool haveOrigin = false;
  std::int64_t origin = 0;
  // Drains every frame the parser has completed so far. It is called after each Feed and once
  // after Flush.
  auto take = [&] {
    vendor::TEsFrame frame;
    while (parser.Next(frame)) {
      // The first frame's PTS becomes the origin, so stamps count from zero.
      if (!haveOrigin) {
        haveOrigin = true;
        origin = frame.pts90k;
      }
      // PTS runs in 90 kHz ticks; dividing by 90 gives milliseconds. For example, 45000 ticks
      // after the origin is 500 ms.
      const TDateTime stamp = MillisecondsToDays(static_cast<double>(vendor::PtsDelta(frame.pts90k, origin)) / 90.0);
      const bool sound = frame.stream == vendor::TStreamType::Audio;
      // Every frame is given stream kind 2. The frame type is 3 for audio, 1 for key video and 0
      // for other video. An empty getter is passed, so no frame bytes are read.
      streams.AddFrame(2, sound ? 3 : (frame.isKey ? 1 : 0), stamp, {});
    }
  };
  for (std::int64_t position = static_cast<std::int64_t>(header.size()); position < file.Size();) {
    const std::int64_t got = file.PositionalRead(position, block.data(), static_cast<std::int64_t>(block.size()));
    // A read of zero or less ends the loop even if Size says more bytes remain.
    if (got <= 0) break;
    parser.Feed(block.data(), static_cast<std::size_t>(got));
    take();
    position += got;
  }
  // Flush releases frames the parser still holds at the end of the file, and the second take
  // collects them.
  parser.Flush();
  take();
  json list = streams.ToJson();
  for (json& stream : list)
    for (const char* key : {"first", "firstIso", "last", "lastIso"}) stream.erase(key);
  out["streams"] = list;
  return out;
}

// An MPEG file, read frame by frame through its source.
json SourceFile(IQuernVideoSource& source, const std::string& type) {
  TStreamSummary streams;
  // Plays forward at normal speed from the first frame, so each frame is read once and in order.
  source.SetSpeed(1);
  source.GoToStart();
  std::vector<std::uint8_t> data;
  TFrameHeader header{};
  std::int32_t sourceId = 0;
  TDateTime time = 0;
  // idle counts results in a row that are neither a frame nor an end. After 1000 of them the loop
  // gives up, and each real frame resets the count.
  for (int idle = 0; idle < 1000;) {
    const TReadResult read = source.ReadFrame(sourceId, data, header, time);
    if (read == kReadPastEnd || read == kReadBeforeStart) break;
    if (read != kReadFrame) {
      ++idle;
      continue;
    }
    idle = 0;
    // Stream and audio headers become headers; every other frame type is counted as a frame.
    if (header.FrameType == kFrameStreamHeader || header.FrameType == kFrameAudioHeader)
      streams.AddHeader(header.StreamKind, std::string(data.begin(), data.end()));
    else
      streams.AddFrame(header.StreamKind, header.FrameType, header.Stamp, [&data] { return data; });
  }
  return {{"type", type}, {"streams", streams.ToJson()}};
}

// There are three layouts. multiClip has a header and then its containers. type is a raw vendor or
// MPEG file, which returns early. Otherwise the file is a single clip container.
void PrintText(const json& d) {
  std::cout << "File: " << d["file"].get<std::string>() << " (" << d["size"].get<std::int64_t>() << " bytes)\n";
  if (d.contains("multiClip")) {
    const json& m = d["multiClip"];
    std::cout << "Multi-clip file: " << m["clipCount"].get<std::int64_t>() << " clips, mode "
              << m["mode"].get<int>() << " (" << m["modeName"].get<std::string>() << ")\n";
    std::cout << "Description: \"" << m["description"].get<std::string>() << "\"\n";
    std::cout << "File checksum: " << m["fileChecksum"].get<std::string>() << "\n";
    PrintSections(m["sections"], "");
    for (std::size_t i = 0; i < m["clips"].size(); ++i) {
      const json& clip = m["clips"][i];
      std::cout << "Clip " << i << ": ends at " << clip["endPosition"].get<std::int64_t>() << ", ";
      PrintRecorder(clip["recorder"]);
    }
  } else if (d.contains("type")) {
    std::cout << d["type"].get<std::string>() << "\n";
    std::cout << "Streams:\n";
    for (const std::string& line : TStreamSummary::TextLines(d["streams"])) std::cout << "  " << line << "\n";
    return;
  } else {
    std::cout << "Clip container file\n";
  }
  // The multi-clip and single-container cases both end by printing each container in turn.
  for (const json& c : d["containers"]) PrintContainer(c);
}

int RunInfo(const std::string& path, bool asJson) {
  // Fixed separators: the output is read by scripts as well as people.
  OverrideSeparators('/', ':');
  json d = {{"file", path}};
  // Tried first; only a file the splitter rejects goes on to diagnosis.
  TClipSplitter splitter(path, false);
  if (splitter.Valid()) {
    d["size"] = splitter.FileSize();
    json clips = json::array();
    for (const auto& clip : splitter.Clips())
      clips.push_back({{"endPosition", clip.EndPosition}, {"recorder", Recorder(clip.Info)}});
    d["multiClip"] = {{"clipCount", splitter.ClipCount()}, {"mode", splitter.Mode()},
                      {"modeName", MultiClipModeName(splitter.Mode())}, {"description", splitter.Description()},
                      {"fileChecksum", Hex(splitter.FileChecksum())}, {"sections", Sections(splitter.Sections())},
                      {"clips", clips}};
    json containers = json::array();
    // Each clip's container is read from the splitter's own open file, bounded by that clip's end
    // position.
    for (const auto& clip : splitter.Clips()) containers.push_back(Container(splitter.File(), clip.EndPosition));
    d["containers"] = containers;
  } else {
    const TFileDiagnosis diagnosis = DiagnoseFile(path);
    TReadFile file;
    // The diagnosis must allow opening and the open must succeed. Otherwise the diagnosis text
    // explains why, and the command returns a usage error.
    if (!diagnosis.Openable() || !file.Open(path)) {
      std::cerr << "ospry-clip info: " << path << ": " << diagnosis.Text << "\n";
      return tools::kExitUsage;
    }
    // A lone container is taken to end at the end of the file.
    json container = Container(file, file.Size());
    d["size"] = file.Size();
    if (container["valid"].get<bool>()) {
      d["containers"] = json::array({container});
    } else if (diagnosis.Kind == TDiagnosisKind::Damaged) {
      std::cerr << "ospry-clip info: " << path << ": a damaged clip file: " << diagnosis.Text << "\n";
      return tools::kExitFailed;
    } else {
      // Not a clip: the other files the viewer plays.
      TOpenedFile opened = OpenClipFile(path);
      if (opened.RawVendor) {
        // update merges the "type" and "streams" keys into d, next to "file" and "size".
        d.update(RawVendorFile(path));
      } else if (opened.Sources.size() == 1) {
        d.update(SourceFile(*opened.Sources[0], "MPEG file"));
      } else {
        std::cerr << "ospry-clip info: " << path << ": " << diagnosis.Text << "\n";
        return tools::kExitUsage;
      }
    }
  }
  // Names and descriptions come from the file and need not be valid UTF-8.
  if (asJson)
    std::cout << d.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  else
    PrintText(d);
  // Every error path returns its exit code earlier, so reaching here means the description was
  // printed.
  return 0;
}

// Registers the subcommand when the program starts up.
TRegisterCommand reg([](CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "info", "Describe a clip container, multi-clip file, raw vendor file or MPEG file and its streams");
  // path and asJson are held by shared_ptr because CLI11 writes into them while parsing, and the
  // callback reads them after this lambda has returned.
  auto path = std::make_shared<std::string>();
  auto asJson = std::make_shared<bool>(false);
  cmd->add_option("FILE", *path, "The file to describe")->required();
  cmd->add_flag("--json", *asJson, "Print one JSON object instead of text");
  // RunInfo's result is passed on as the process exit code.
  cmd->callback([path, asJson] { SetExitCode(RunInfo(*path, *asJson)); });
});

}  // namespace
}  // namespace ospry::clip
