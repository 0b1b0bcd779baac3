// ospry-mutation-sweep: damaged files through every ospry-clip command.
//
// Writes small, valid seed files with the project's writers (a package with
// a section, a kind-2 clip, a multi-clip file, a raw vendor file, MPEG files),
// makes --count mutants of them (bytes flipped, cut short, length fields set
// to extremes, blocks zeroed) and runs info, verify, snapshot and play on each
// in a folder of its own, with a time limit. A command that is killed by a
// signal, reports a sanitizer error, outlives the limit or leaves a file
// behind is a fault; the mutant is kept in --keep for replay. Exit code 0
// when there was none.
//
// The normal suite runs a short sweep; the long one is run by hand against an
// ASan build (see the README's test section).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/PrivateFolder.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaClip.h"
#include "tools/writer/media/MediaWriter.h"
#include "tools/writer/vendor/VendorClip.h"
#include "tools/writer/vendor/VendorMedia.h"
#include "tools/writer/vendor/VendorWriter.h"

namespace ospry {
namespace {

namespace fs = std::filesystem;

struct TOptions {
  std::string clipTool = OSPRY_CLIP_EXE;
  int count = 300;
  std::uint32_t seed = 1;
  double timeLimitSeconds = 60;
  std::string keep;  // folder for faulty mutants; empty: not kept
};

struct TSeed {
  std::string kind;  // what the file is, for the report
  std::string bytes;
  bool isVendorStream = false;  // program-stream packets inside: mutate their lengths too
};

TDateTime SeedStart() { return EncodeDateTime({2026, 12, 11, 10, 0, 0, 0}); }

std::vector<media::TEncodedPacket> SeedPictures() {
  media::TVideoSettings video;
  video.Width = 64;
  video.Height = 48;
  video.Frames = 20;
  video.GopSize = 5;
  std::vector<media::TEncodedPacket> packets;
  std::string error;
  if (!media::EncodeVideo(video, packets, &error)) std::cerr << "encoding failed: " << error << "\n";
  return packets;
}

std::string WriteContainerSeed(bool withSection) {
  writer::TMemoryOutput out;
  out.Write("launcher image bytes in front of the clip");
  writer::TContainerWriter w(out, false);
  media::AddEncodedClip(w, SeedStart(), 3, SeedPictures());
  if (withSection) w.AddSection(2, "libVPlay.so", "a section written out when the clip is opened");
  w.SetDescription("Gate");
  w.Finish();
  return out.Bytes();
}

std::string WriteMultiSeed() {
  writer::TMemoryOutput out;
  writer::TMultiClipWriter multi(out);
  for (int clip = 0; clip < 2; ++clip) {
    writer::TContainerWriter w(out, clip == 1);
    media::AddEncodedClip(w, SeedStart() + clip * MillisecondsToDays(1000), 3, SeedPictures());
    w.Finish();
    TDvrInfo info;
    info.ChannelName = clip == 0 ? "Gate" : "Yard";
    multi.AddClip(info, out.Position());
  }
  multi.SetMode(kModeSyncPlay);
  multi.Finish();
  return out.Bytes();
}

writer::TVendorStream VendorSeedStream() {
  writer::TVendorMediaOptions options;
  options.frameCount = 20;
  options.keyInterval = 5;
  return writer::MakeVendorStream(options);
}

std::string WriteVendorClipSeed() {
  writer::TMemoryOutput out;
  writer::TContainerWriter w(out, false);
  writer::AddVendorClips(w, VendorSeedStream(), SeedStart(), {10, 10});
  w.Finish();
  return out.Bytes();
}

bool ReadFileInto(const std::string& path, std::string& bytes) { return ReadWholeFile(path, bytes); }

std::vector<TSeed> MakeSeeds(const std::string& scratch) {
  std::vector<TSeed> seeds;
  seeds.push_back({"package", WriteContainerSeed(true)});
  seeds.push_back({"clip", WriteContainerSeed(false)});
  seeds.push_back({"multi-clip", WriteMultiSeed()});
  seeds.push_back({"vendor clip", WriteVendorClipSeed(), true});
  const std::string raw = scratch + "seed.vnd";
  std::string bytes;
  if (writer::WriteRawVendorFile(raw, VendorSeedStream()) && ReadFileInto(raw, bytes))
    seeds.push_back({"raw vendor", bytes, true});
  for (const char* format : {"h264", "mpegts"}) {
    const std::string path = scratch + "seed." + format;
    media::TVideoSettings video;
    video.Width = 64;
    video.Height = 48;
    video.Frames = 20;
    video.GopSize = 5;
    std::string error;
    if (media::WriteMediaFile(path, format, &video, nullptr, &error) && ReadFileInto(path, bytes))
      seeds.push_back({std::string("MPEG ") + format, bytes});
    else
      std::cerr << "no " << format << " seed: " << error << "\n";
  }
  for (const auto& name : {"seed.vnd", "seed.h264", "seed.mpegts"}) DeleteFilePath(scratch + name);
  return seeds;
}

// One damage, chosen by the generator; returns what was done.
std::string Mutate(const TSeed& seed, std::mt19937& random, std::string& bytes) {
  if (bytes.empty()) return "empty";
  auto pick = [&](std::size_t limit) { return static_cast<std::size_t>(random() % std::max<std::size_t>(limit, 1)); };
  // Length fields sit in a container's last few hundred bytes and right
  // after each program-stream start code.
  auto fieldAt = [&]() -> std::size_t {
    if (seed.isVendorStream && random() % 2 == 0) {
      for (int tries = 0; tries < 64; ++tries) {
        const std::size_t at = pick(bytes.size());
        const std::size_t code = bytes.find(std::string("\x00\x00\x01", 3), at);
        if (code != std::string::npos && code + 8 < bytes.size()) return code + 4;
      }
    }
    if (random() % 2 == 0) return bytes.size() - 1 - pick(std::min<std::size_t>(bytes.size(), 400));
    return pick(bytes.size());
  };
  switch (random() % 5) {
    case 0: {
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) bytes[pick(bytes.size())] ^= static_cast<char>(1 + random() % 255);
      return "flipped " + std::to_string(flips) + " bytes";
    }
    case 1: {
      const std::size_t keep = pick(bytes.size());
      bytes.resize(keep);
      return "cut to " + std::to_string(keep) + " bytes";
    }
    case 2:
    case 3: {
      static const std::uint32_t extremes[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0u, 0xFFFFu, 0x10000u};
      const std::uint32_t value = extremes[random() % std::size(extremes)];
      const std::size_t at = fieldAt();
      const std::size_t width = random() % 2 == 0 ? 4 : 2;
      for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * (random() % 2 == 0 ? i : width - 1 - i))) & 0xFF);
      return "set " + std::to_string(width) + " bytes at " + std::to_string(at) + " from " + std::to_string(value);
    }
    default: {
      const std::size_t at = pick(bytes.size());
      const std::size_t length = std::min<std::size_t>(bytes.size() - at, 1 + pick(4096));
      std::memset(bytes.data() + at, random() % 2 == 0 ? 0 : 0xFF, length);
      return "filled " + std::to_string(length) + " bytes at " + std::to_string(at);
    }
  }
}

struct TOutcome {
  bool fault = false;
  std::string why;
};

// Runs the tool with arguments in folder (its temporary and runtime folder);
// a fault when it is killed by a signal, reports a sanitizer error or
// outlives the limit.
TOutcome RunTool(const TOptions& options, const std::string& folder, const std::vector<std::string>& arguments) {
  const std::string errPath = folder + "stderr.txt";
  const pid_t pid = ::fork();
  if (pid < 0) return {true, "fork failed"};
  if (pid == 0) {
    ::setenv("TMPDIR", folder.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    std::FILE* err = std::freopen(errPath.c_str(), "w", stderr);
    std::FILE* out = std::freopen("/dev/null", "w", stdout);
    (void)err;
    (void)out;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.clipTool.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(options.clipTool.c_str(), argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeLimitSeconds);
  int status = 0;
  bool hung = false;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      hung = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string err;
  ReadWholeFile(errPath, err);
  DeleteFilePath(errPath);
  if (hung) return {true, "no end within the time limit"};
  if (WIFSIGNALED(status)) return {true, std::string("killed by signal ") + ::strsignal(WTERMSIG(status))};
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"}) {
    const auto at = err.find(report);
    if (at != std::string::npos) return {true, err.substr(at, 300)};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return {true, "the tool could not be started"};
  return {};
}

int Sweep(const TOptions& options) {
  TPrivateFolder work("ospry-sweep-");
  if (!work.Valid()) {
    std::cerr << "ospry-mutation-sweep: cannot make a private folder\n";
    return 2;
  }
  const std::vector<TSeed> seeds = MakeSeeds(work.Path());
  if (seeds.empty()) return 2;
  std::mt19937 random(options.seed);
  const std::string folder = work.Path() + "run/";
  int faults = 0;
  std::map<std::string, int> perKind;
  for (int n = 0; n < options.count; ++n) {
    const TSeed& seed = seeds[static_cast<std::size_t>(n) % seeds.size()];
    std::string bytes = seed.bytes;
    std::string damage = Mutate(seed, random, bytes);
    if (random() % 3 == 0) damage += "; " + Mutate(seed, random, bytes);
    ++perKind[seed.kind];
    CreateDirectories(folder);
    const std::string file = folder + "evidence";
    WriteWholeFile(file, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    const std::string bitmap = folder + "snapshot.bmp";
    const std::vector<std::vector<std::string>> commands = {
        {"info", file}, {"verify", file}, {"snapshot", "--frame", "3", "-o", bitmap, file},
        {"play", "--seconds", "0.5", "--speed", random() % 4 == 0 ? "-2" : "1", file}};
    for (const auto& command : commands) {
      TOutcome outcome = RunTool(options, folder, command);
      DeleteFilePath(bitmap);
      if (!outcome.fault) {
        std::vector<std::string> names;
        ListFolder(folder, names);
        // The named mutexes' lock folder stays on purpose (shared by every
        // process of the user); anything else is left behind.
        for (const std::string& name : names)
          if (name != "evidence" && name != "ospry-mutex") outcome = {true, "left behind: " + name};
      }
      if (outcome.fault) {
        ++faults;
        std::cout << "FAULT mutant " << n << " (" << seed.kind << ", " << damage << "), " << command[0] << ": "
                  << outcome.why << "\n";
        if (!options.keep.empty()) {
          CreateDirectories(options.keep);
          WriteWholeFile(options.keep + "/mutant-" + std::to_string(n), bytes.data(),
                         static_cast<std::int64_t>(bytes.size()));
        }
      }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::cout << "ospry-mutation-sweep: " << options.count << " mutants (";
  bool first = true;
  for (const auto& [kind, count] : perKind) {
    std::cout << (first ? "" : ", ") << count << " " << kind;
    first = false;
  }
  std::cout << "), 4 commands each, seed " << options.seed << ": " << faults << " faults\n";
  return faults == 0 ? 0 : 1;
}

}  // namespace
}  // namespace ospry

int main(int argc, char** argv) {
  ospry::TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--count" && hasValue) options.count = std::atoi(argv[++i]);
    else if (arg == "--seed" && hasValue) options.seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (arg == "--time-limit" && hasValue) options.timeLimitSeconds = std::atof(argv[++i]);
    else if (arg == "--keep" && hasValue) options.keep = argv[++i];
    else if (arg == "--clip-tool" && hasValue) options.clipTool = argv[++i];
    else {
      std::cerr << "usage: ospry-mutation-sweep [--count N] [--seed S] [--time-limit SECONDS] [--keep FOLDER] "
                   "[--clip-tool PATH]\n";
      return 2;
    }
  }
  return ospry::Sweep(options);
}
