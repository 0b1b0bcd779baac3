// ospry-clip export FILE -o OUT.mp4 [--channel C] [--from TIME] [--to TIME]:
// one channel's clips, in play-list order, as an MP4 file without
// re-encoding (ClipExport.h). Refuses to write over its input; shows progress
// only on a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/DateTime.h"
#include "tools/ExitCodes.h"
#include "tools/clip/ClipExport.h"
#include "tools/clip/ClipFileOpen.h"
#include "tools/clip/Commands.h"

namespace ospry::clip {
namespace {

// The form used to show the first and last stamps, in both the text and the JSON output.
constexpr const char* kStampPattern = "yyyy/mm/dd hh:nn:ss.zzz";

struct TExportOptions {
  std::string file;
  std::string output;
  int channel = 0;
  std::string from, to;
  bool json = false;
};

// True when both paths name the same file (also through links).
bool SameFile(const std::string& a, const std::string& b) {
  // Both paths must exist; an output that is not there yet never counts as the input.
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int Run(const TExportOptions& options) {
  // The date and time separators are set before any time is parsed or formatted.
  OverrideSeparators('/', ':');
  TDateTime from = kNoTime, to = kNoTime;
  // Parses --from and --to in turn; an empty text leaves the value at kNoTime, meaning no limit.
  for (const auto& [text, value, name] : {std::tuple{&options.from, &from, "--from"}, std::tuple{&options.to, &to, "--to"}}) {
    if (!text->empty() && !ParseCommandLineTime(*text, *value)) {
      std::cerr << "export: " << name << " must look like \"yyyy/mm/dd hh:nn:ss\" or \"yyyy-mm-dd hh:nn:ss\", with or "
                   "without \".zzz\" milliseconds\n";
      return tools::kExitUsage;
    }
  }
  if (from != kNoTime && to != kNoTime && to < from) {
    std::cerr << "export: --to lies before --from\n";
    return tools::kExitUsage;
  }
  // Checked before opening, so the input is never replaced by its own export.
  if (SameFile(options.file, options.output)) {
    std::cerr << "export: " << options.output << " is the input file; choose another output\n";
    return tools::kExitUsage;
  }
  TOpenedFile opened = OpenClipFile(options.file);
  if (opened.RawVendor) {
    std::cerr << "export: " << options.file << ": raw vendor files are decoded only inside the vendor library and "
                 "cannot be exported\n";
    return tools::kExitUsage;
  }
  if (opened.Sources.empty()) {
    std::cerr << "export: " << options.file << ": " << opened.Error << "\n";
    // A damaged file is a failed job (1); any other file that gives no source is a usage error
    // (2).
    return opened.Damaged ? tools::kExitFailed : tools::kExitUsage;
  }
  // A play list is one channel of clips one after another; otherwise every
  // clip is a channel of its own.
  const bool playList = opened.MultiClip && !opened.SyncPlay;
  // A play list has a single channel, so only --channel 0 is valid for it; for example, a
  // synchronised file with four clips takes channels 0 to 3.
  const std::size_t channels = playList ? 1 : opened.Sources.size();
  if (options.channel < 0 || static_cast<std::size_t>(options.channel) >= channels) {
    std::cerr << "export: --channel " << options.channel << ": the file has " << ChannelRange(channels) << "\n";
    return tools::kExitUsage;
  }
  TExportRequest request;
  if (playList)
    for (auto& source : opened.Sources) request.Sources.push_back(source.get());
  else
    request.Sources.push_back(opened.Sources[static_cast<std::size_t>(options.channel)].get());
  // Each limit must lie inside a clip of the chosen sources, so a time in a gap or outside the
  // recording is refused rather than silently moved.
  for (const auto& [value, name] : {std::pair{from, "--from"}, std::pair{to, "--to"}}) {
    if (value == kNoTime) continue;
    const std::string outside = TimeOutsideClips(request.Sources, value);
    if (!outside.empty()) {
      std::cerr << "export: " << name << " " << outside << "\n";
      return tools::kExitUsage;
    }
  }
  request.OutputPath = options.output;
  request.From = from;
  request.To = to;
  TDvrInfo info;
  // Recorder and channel names come from the first source only.
  request.Sources.front()->GetInfo(info);
  request.Recorder = info.DvrName;
  request.Channel = info.ChannelName;
  // The multi-clip file's own description is preferred over the first clip's.
  if (opened.Splitter && !opened.Splitter->Description().empty())
    request.Description = opened.Splitter->Description();
  else
    request.Description = request.Sources.front()->GetDescription();
  // Progress only for a person watching.
  const bool showProgress = !options.json && ::isatty(STDERR_FILENO) == 1;
  // "\r" rewrites the same terminal line on each report.
  if (showProgress)
    request.Progress = [](double fraction) {
      std::fprintf(stderr, "\rExporting: %3d%%", static_cast<int>(fraction * 100));
      std::fflush(stderr);
    };
  TExportResult result;
  std::string error;
  const bool ok = ExportToMp4(request, result, error);
  // Ends the progress line, so that the messages below start on a new line.
  if (showProgress) std::fprintf(stderr, "\n");
  if (!ok) {
    std::cerr << "export: " << error << "\n";
    return tools::kExitFailed;
  }
  // The notice is printed to standard error even on success, so JSON on standard output stays
  // clean.
  if (!result.Notice.empty()) std::cerr << "export: " << result.Notice << "\n";
  const std::string first = FormatDateTime(kStampPattern, result.FirstStamp);
  const std::string last = FormatDateTime(kStampPattern, result.LastStamp);
  if (options.json) {
    nlohmann::json out = {{"file", options.file},         {"output", options.output},
                          {"channel", options.channel},   {"videoCodec", result.VideoCodec},
                          {"pictures", result.Pictures},  {"soundBlocks", result.SoundBlocks},
                          {"first", first},               {"firstIso", FormatIsoLocal(result.FirstStamp)},
                          {"last", last},                 {"lastIso", FormatIsoLocal(result.LastStamp)}};
    if (!result.Notice.empty()) out["notice"] = result.Notice;
    // Invalid UTF-8 in names or codec text is replaced instead of making dump throw.
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << result.Pictures << " pictures (" << result.VideoCodec << ")";
    if (result.SoundBlocks > 0) std::cout << " and " << result.SoundBlocks << " sound blocks";
    std::cout << ", " << first << " to " << last << " -> " << options.output << "\n";
  }
  return tools::kExitSuccess;
}

// Registered during static initialisation; the options live in a shared_ptr held by the callback,
// so the values CLI11 fills in remain valid until Run is called.
TRegisterCommand reg([](CLI::App& app) {
  auto options = std::make_shared<TExportOptions>();
  CLI::App* command =
      app.add_subcommand("export", "Write one channel's clips to an MP4 file without re-encoding");
  command->add_option("file", options->file, "Clip package, clip file, multi-clip file or MPEG file")->required();
  command->add_option("-o,--output", options->output, "MP4 file to write (replaced only when complete)")->required();
  command->add_option("--channel", options->channel, "Channel (a clip of a synchronised multi-clip file), from 0");
  command->add_option("--from", options->from,
                      "Start, \"yyyy/mm/dd hh:nn:ss[.zzz]\" or \"yyyy-mm-dd ...\"; the export starts at the key "
                      "frame at or before it");
  command->add_option("--to", options->to, "End, in the same form; the last frame at or before it is the last");
  command->add_flag("--json", options->json, "Print the result as JSON");
  // Run's exit code follows the scheme in ExitCodes.h.
  command->callback([options] { SetExitCode(Run(*options)); });
});

}  // namespace
}  // namespace ospry::clip
