// ospry-clip verify FILE [--json] [--no-sha256]: headless authentication of
// a clip file: every frame of every clip container and the file checksum, in
// one pass over the file, with the file's SHA-256 for the chain of custody
// (--no-sha256 leaves it out, and verify then runs at the speed of the
// CRC-32). Reads only.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/DateTime.h"
#include "tools/ExitCodes.h"
#include "tools/clip/Commands.h"
#include "viewer/container/U_Authenticate.h"

namespace ospry::clip {
namespace {

using nlohmann::json;

// Files smaller than this finish too fast for progress to help.
constexpr std::int64_t kProgressFromBytes = 64 << 20;
// Frame stages (every stage but "file") show progress only from this many frames; the "file" stage
// is compared against kProgressFromBytes instead.
constexpr std::int64_t kProgressFromFrames = 200000;

// Formats a 32-bit checksum as "0x" and eight zero-padded lowercase hex digits, e.g. 255 gives
// "0x000000ff"; ten characters and the terminator fit in the buffer.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Gives the name of the diagnosis kind written into the JSON output; a value outside the listed
// kinds gives an empty string.
std::string DiagnosisKindName(TDiagnosisKind kind) {
  switch (kind) {
    case TDiagnosisKind::Unopenable: return "unopenable";
    case TDiagnosisKind::Empty: return "empty";
    case TDiagnosisKind::Damaged: return "damaged";
    case TDiagnosisKind::NotAClip: return "not a clip";
    case TDiagnosisKind::Readable: return "readable";
  }
  return "";
}

// Describes one corrupt frame for the JSON output; "container" is added only for multi-clip files
// and "picture" only when Picture is not negative.
json PlaceJson(const TFramePlace& place) {
  json out = {{"offset", place.Offset},
              {"size", place.Size},
              {"frame", place.Frame},
              {"channel", place.Channel},
              {"channelName", place.ChannelName},
              {"clip", place.Clip},
              {"stream", place.Sound ? "sound" : "video"},
              {"streamKind", place.StreamKind},
              {"streamKindName", StreamKindName(place.StreamKind)},
              {"frameType", place.FrameType},
              {"frameTypeName", FrameTypeName(place.FrameType)},
              {"time", FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", place.Stamp)},
              {"timeIso", FormatIsoLocal(place.Stamp)}};
  if (place.MultiClip) out["container"] = place.Container;
  if (place.Picture >= 0) out["picture"] = place.Picture;
  return out;
}

// Returns kExitUsage when the file cannot be opened, kExitSuccess only when the report is
// successful, and kExitFailed otherwise, including when the file was only partly read.
int RunVerify(const std::string& path, bool asJson, bool sha256) {
  // Fixed separators: the output is read by scripts as well as people.
  OverrideSeparators('/', ':');
  int lastPercent = -1;
  std::string lastStage;
  // Progress only for a person watching, never into a pipe or beside JSON.
  const bool showProgress = !asJson && ::isatty(STDERR_FILENO) == 1;
  // Redraws one terminal line in place with carriage returns and prints only when the whole
  // percent or the stage changes. For example, done 50 of total 200 prints 25%. Reaching done ==
  // total ends the line with a newline.
  auto progress = [&](const std::string& stage, std::int64_t done, std::int64_t total) {
    const bool large = stage == "file" ? total >= kProgressFromBytes : total >= kProgressFromFrames;
    if (!large || total <= 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == lastPercent && stage == lastStage) return;
    lastPercent = percent;
    lastStage = stage;
    std::fprintf(stderr, "\rChecking %s: %3d%%%s", stage.c_str(), percent, done == total ? "\n" : "");
    std::fflush(stderr);
  };
  TAuthenticationOptions options;
  options.Sha256 = sha256;
  // Without progress an empty callback is passed, so the pass over the file is the same either
  // way.
  const TAuthenticationReport report =
      showProgress ? AuthenticateFile(path, progress, options) : AuthenticateFile(path, {}, options);
  // An unopenable file gets only the diagnosis text on stderr, with no report printed.
  if (!report.Diagnosis.Openable()) {
    std::cerr << "ospry-clip verify: " << path << ": " << report.Diagnosis.Text << "\n";
    return tools::kExitUsage;
  }
  // Any kind but Readable counts as damaged, Empty and NotAClip included.
  const bool damaged = report.Diagnosis.Kind != TDiagnosisKind::Readable;
  if (asJson) {
    std::string result;
    // The messages are joined with "; "; when there are none, the result is the success text.
    for (std::size_t i = 0; i < report.Messages.size(); ++i) result += (i ? "; " : "") + report.Messages[i];
    if (result.empty()) result = kAuthenticationSuccessful;
    json places = json::array();
    for (const auto& place : report.CorruptPlaces) places.push_back(PlaceJson(place));
    json d = {{"file", path},
              {"size", report.FileSize},
              {"frames", report.FrameStatus},
              {"fileStatus", report.FileStatus},
              {"checkedContainers", report.CheckedSources},
              {"corruptFrames", report.CorruptFrames},
              {"corruptFrameDetails", places},
              {"unreadableContainers", report.UnreadableContainers},
              {"messages", report.Messages},
              {"result", result},
              {"successful", report.Successful()},
              {"diagnosis", {{"kind", DiagnosisKindName(report.Diagnosis.Kind)}, {"text", report.Diagnosis.Text}}}};
    if (!report.Sha256.empty()) d["sha256"] = report.Sha256;
    // Checksums are reported only when the file carries one, and the computed value only when the
    // whole file could be read.
    if (report.ChecksumKind != TFileChecksumKind::None) {
      d["storedChecksum"] = Hex(report.StoredChecksum);
      if (report.FileReadable) d["computedChecksum"] = Hex(report.ComputedChecksum);
    }
    // The replace handler substitutes invalid UTF-8 in names or messages instead of letting dump
    // throw.
    std::cout << d.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    std::cout << "Frames: " << report.FrameStatus << "\n";
    std::cout << "File: " << report.FileStatus << "\n";
    if (report.Successful()) {
      std::cout << kAuthenticationSuccessful << "\n";
    } else {
      // Corrupt places are taken in order: the n-th line starting "Frame at " gets the n-th place,
      // and such lines past the end of the list get no description.
      std::size_t place = 0;
      for (const auto& line : report.Messages) {
        std::cout << line << "\n";
        // The dialog's line names the byte position; say where that is.
        if (line.rfind("Frame at ", 0) == 0 && place < report.CorruptPlaces.size())
          std::cout << "  " << DescribeFramePlace(report.CorruptPlaces[place++]) << "\n";
      }
    }
    if (damaged) std::cout << "Found: " << report.Diagnosis.Text << "\n";
    if (!report.Sha256.empty()) std::cout << "SHA-256: " << report.Sha256 << "\n";
  }
  // Goes to stderr in both modes, so it does not disturb the JSON on stdout.
  if (!report.FileReadable) std::cerr << "ospry-clip verify: " << path << " could not be read in full\n";
  return report.Successful() ? tools::kExitSuccess : tools::kExitFailed;
}

// The option values live in shared pointers because the callback runs after parsing, once this
// registering lambda has returned.
TRegisterCommand reg([](CLI::App& app) {
  auto* cmd = app.add_subcommand("verify",
                                 "Authenticate the frames and the file checksum of a clip file and print its "
                                 "SHA-256; exit 0 only for \"Authentication successful\"");
  auto path = std::make_shared<std::string>();
  auto asJson = std::make_shared<bool>(false);
  auto noSha256 = std::make_shared<bool>(false);
  cmd->add_option("FILE", *path, "The file to authenticate")->required();
  cmd->add_flag("--json", *asJson, "Print one JSON object instead of text");
  cmd->add_flag("--no-sha256", *noSha256, "Leave out the SHA-256 (it takes longer than the checksums)");
  // --no-sha256 is inverted here, so RunVerify receives whether to compute the SHA-256.
  cmd->callback([path, asJson, noSha256] { SetExitCode(RunVerify(*path, *asJson, !*noSha256)); });
});

}  // namespace
}  // namespace ospry::clip
