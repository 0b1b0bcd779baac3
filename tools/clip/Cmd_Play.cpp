// ospry-clip play: plays a file headless through the viewer's playback
// session for a while and reports what was presented when.
//
// The session opens the file as the viewer does and builds its channels;
// the command only supplies the outputs (per channel a renderer that notes
// each presented picture, followed by the real renderer into a window with
// --window; --sound plays the first channel's audio on PulseAudio, see
// PlayOutputs.h), drives the session's commands and counts.
//
// --pause-at plays until the picture at a time is on screen and pauses
// there; --step then steps pictures while paused, one command per picture,
// so the commands can be measured without a window.
//
// Raw vendor files: the vendor library plays them by itself; the command
// hands the library renderers that count what it draws (and draw into a
// window with --window) and reports the source's position reports.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "tools/ExitCodes.h"
#include "tools/clip/ClipFileOpen.h"
#include "tools/clip/Commands.h"
#include "tools/clip/PlayOutputs.h"
#include "viewer/container/U_Diagnose.h"
#include "viewer/decoding/U_DLLVendor.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/session/U_PlaySession.h"

namespace ospry::clip {
namespace {

constexpr const char* kStampPattern = "yyyy/mm/dd hh:nn:ss.zzz";
constexpr const char* kTraceStampPattern = "hh:nn:ss.zzz";
constexpr const char* kTimeForms =
    "\"yyyy/mm/dd hh:nn:ss\" or \"yyyy-mm-dd hh:nn:ss\", with or without \".zzz\" milliseconds";
// Pushed pictures remembered per channel until presented: the renderer gets
// a picture's sequence number (through the frame type, which drawing ignores)
// and looks its stamp up here.
constexpr std::size_t kTagRing = 8192;

struct TPlayOptions {
  std::string file;
  double speed = 1;
  double seconds = 10;
  std::string at;
  bool sound = false;
  bool trace = false;
  bool window = false;
  std::string pauseAt;
  int step = 0;
  int select = 0;
};

using TSteady = std::chrono::steady_clock;

// What one channel presented. Written by the channel's render thread (and by
// the player thread, which tags pushes); lock guards everything.
struct TChannelStats {
  std::mutex lock;
  std::array<TDateTime, kTagRing> tagStamps{};  // guarded by lock
  std::int32_t nextTag = 0;                     // guarded by lock
  std::int64_t decoded = 0;                     // guarded by lock: pictures pushed
  std::int64_t presented = 0;                   // guarded by lock
  std::int64_t late = 0;                        // guarded by lock
  bool hasReference = false;                    // guarded by lock
  TSteady::time_point referenceWall;            // guarded by lock
  TDateTime referenceStamp = 0;                 // guarded by lock
  TDateTime previousStamp = 0;                  // guarded by lock
  double intervalMs = 40;                       // guarded by lock: last stamp gap
  int width = 0;                                // guarded by lock: last picture drawn
  int height = 0;                               // guarded by lock
};

// Shared by every thread that reports; outputLock serialises the trace lines.
struct TTraceContext {
  TSteady::time_point start = TSteady::now();
  double speed = 1;
  bool trace = false;
  std::mutex outputLock;

  std::int64_t SinceStartMs(TSteady::time_point now) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  }
};

// Notes each presented picture: its stamp, and whether it came more than one
// frame interval after it was due. Due times count from the first picture
// presented (and again after a seek or a jump of the stamps). Called on the
// channel's render thread (or the player thread, while paused).
class TTraceRenderer final : public IYuvRenderer {
public:
  TTraceRenderer(int channel, TChannelStats& stats, TTraceContext& session)
      : channel_(channel), stats_(stats), session_(session) {}

  void DrawFrame(const std::uint8_t*, int width, int height, int frameType, TWindowHandle) override {
    const auto now = TSteady::now();
    TDateTime stamp;
    {
      std::lock_guard<std::mutex> guard(stats_.lock);
      stamp = stats_.tagStamps[static_cast<std::size_t>(frameType) % kTagRing];
      ++stats_.presented;
      stats_.width = width;
      stats_.height = height;
      if (session_.speed != 0) NoteLateness(now, stamp);
      stats_.previousStamp = stamp;
    }
    if (session_.trace) {
      std::lock_guard<std::mutex> guard(session_.outputLock);
      std::cout << session_.SinceStartMs(now) << " " << channel_ << " " << FormatDateTime(kTraceStampPattern, stamp)
                << " " << width << "x" << height << "\n";
    }
  }
  void Repaint() override {}

private:
  void NoteLateness(TSteady::time_point now, TDateTime stamp) {  // under stats_.lock
    const double gapMs = std::abs(stamp - stats_.previousStamp) * kMsPerDay;
    if (stats_.hasReference && gapMs > 0 && gapMs < 10000) stats_.intervalMs = gapMs;
    const double sinceMs = (stamp - stats_.referenceStamp) * kMsPerDay / session_.speed;
    if (!stats_.hasReference || sinceMs < 0 || gapMs >= 10000) {
      stats_.hasReference = true;
      stats_.referenceWall = now;
      stats_.referenceStamp = stamp;
      return;
    }
    const double wallMs = std::chrono::duration<double, std::milli>(now - stats_.referenceWall).count();
    if (wallMs - sinceMs > stats_.intervalMs / std::abs(session_.speed)) ++stats_.late;
  }

  const int channel_;
  TChannelStats& stats_;
  TTraceContext& session_;
};

// Counts what the vendor library draws; it knows no stamps. Called on the
// library's threads.
class TCountingRenderer final : public IYuvRenderer {
public:
  explicit TCountingRenderer(TChannelStats& stats) : stats_(stats) {}
  void DrawFrame(const std::uint8_t*, int width, int height, int, TWindowHandle) override {
    std::lock_guard<std::mutex> guard(stats_.lock);
    ++stats_.presented;
    stats_.width = width;
    stats_.height = height;
  }
  void Repaint() override {}

private:
  TChannelStats& stats_;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// late < 0: not measured (pictures without stamps).
void PrintTotals(std::int64_t presented, std::int64_t late, double wallSeconds, double cpuSeconds) {
  std::cout << std::fixed << std::setprecision(2) << "total " << presented << " presented, ";
  if (late >= 0) std::cout << late << " late ";
  std::cout << "in " << wallSeconds << " s; CPU " << cpuSeconds << " s (" << cpuSeconds / wallSeconds << " cores)\n";
}

// Waits (pumping the windows' events) until the deadline, until done() says
// the play is over, or until every window was closed.
template <class TTimePoint, class TDone>
void WaitUntil(TPlayOutputs& outputs, TTimePoint deadline, TDone done) {
  while (TSteady::now() < deadline && !done() && outputs.Wait(20)) {
  }
}

// ---- Driving the session ----

// What every channel presented, and the position reports of a raw vendor
// file.
struct TPlayStats {
  std::vector<std::unique_ptr<TChannelStats>> channels;  // made before opening, never resized after
  std::mutex reportLock;
  std::int64_t reports = 0;          // guarded by reportLock
  TDateTime lastPosition = kNoTime;  // guarded by reportLock

  TChannelStats& Channel(int channel) { return *channels[static_cast<std::size_t>(channel)]; }
  std::int64_t Presented(int channel) {
    std::lock_guard<std::mutex> guard(Channel(channel).lock);
    return Channel(channel).presented;
  }
  TDateTime LastStamp(int channel) {
    std::lock_guard<std::mutex> guard(Channel(channel).lock);
    return Channel(channel).presented > 0 ? Channel(channel).previousStamp : kNoTime;
  }
};

// Waits until the channel presented more than count pictures; false after
// two seconds without one.
bool WaitForPicture(TPlayOutputs& outputs, TPlayStats& stats, int channel, std::int64_t count) {
  const auto deadline = TSteady::now() + std::chrono::seconds(2);
  WaitUntil(outputs, deadline, [&] { return stats.Presented(channel) > count; });
  return stats.Presented(channel) > count;
}

// Plays until the picture at time is on screen, then pauses there (pictures
// shown past it while the command travelled are stepped back over).
bool PauseAt(TPlaySession& session, TPlayOutputs& outputs, TPlayStats& stats, int channel, TDateTime time,
             bool backward, TSteady::time_point deadline) {
  const TDateTime halfMs = MillisecondsToDays(0.5);
  const auto reached = [&] {
    const TDateTime stamp = stats.LastStamp(channel);
    return stamp != kNoTime && (backward ? stamp <= time + halfMs : stamp >= time - halfMs);
  };
  while (TSteady::now() < deadline && !reached() && outputs.Wait(2)) {
  }
  if (!reached()) return false;
  session.PressButton(TPlayButton::kPause);
  for (int guard = 0; guard < 64; ++guard) {
    const TDateTime stamp = stats.LastStamp(channel);
    if (backward ? stamp >= time - halfMs : stamp <= time + halfMs) break;
    const std::int64_t count = stats.Presented(channel);
    session.PressButton(backward ? TPlayButton::kFaster : TPlayButton::kRewind);
    if (!WaitForPicture(outputs, stats, channel, count)) break;
  }
  return true;
}

// Why the file did not open: the system's reason for a path that cannot be
// read, what is wrong with a damaged clip file (the session says), or that
// no reader knows it and what the file's end holds.
int ReportOpenFailure(const std::string& path, const std::string& openError) {
  const TFileDiagnosis diagnosis = DiagnoseFile(path);
  if (diagnosis.Kind == TDiagnosisKind::Damaged) {
    std::cerr << "play: " << path << ": " << openError << "\n";
    return tools::kExitFailed;
  }
  std::cerr << "play: " << path << ": " << openError << ": " << diagnosis.Text;
  if (diagnosis.Openable()) std::cerr << ", and neither a raw vendor file nor an MPEG file";
  std::cerr << "\n";
  return tools::kExitUsage;
}

int Run(const TPlayOptions& options) {
  OverrideSeparators('/', ':');
  TDateTime at = kNoTime, pauseAt = kNoTime;
  if (!options.at.empty() && !ParseCommandLineTime(options.at, at)) {
    std::cerr << "play: --at must look like " << kTimeForms << "\n";
    return tools::kExitUsage;
  }
  if (!options.pauseAt.empty() && !ParseCommandLineTime(options.pauseAt, pauseAt)) {
    std::cerr << "play: --pause-at must look like " << kTimeForms << "\n";
    return tools::kExitUsage;
  }
  if (!std::isfinite(options.speed) || std::abs(options.speed) > 16) {
    std::cerr << "play: --speed must lie in -16..16\n";
    return tools::kExitUsage;
  }
  std::string outputError;
  const auto outputs = TPlayOutputs::Make({options.file, options.window, options.sound}, outputError);
  if (!outputs) {
    std::cerr << "play: " << outputError << "\n";
    return 1;
  }

  TTraceContext trace;
  trace.speed = options.speed;
  trace.trace = options.trace;
  TPlayStats stats;
  // Channels past this many are played but not counted.
  constexpr int kCountedChannels = 64;
  for (int channel = 0; channel < kCountedChannels; ++channel)
    stats.channels.push_back(std::make_unique<TChannelStats>());

  // The library copies the factories when it is bound: a raw vendor file's
  // binding (made when the session opens it) draws and plays through them.
  TDLLVendor::InstallOutputFactories(
      outputs->Renderer(0, [&stats] { return std::make_unique<TCountingRenderer>(stats.Channel(0)); }),
      outputs->Wave());
  // Probing loads the vendor library; a missing library only means the file
  // is not a vendor recording here.
  TDLLVendor::SetLoadFailureReporter([](const std::string&) {});
  int result = 0;
  {
    TPlaySession session;
    session.SetOutputFactory([&](int channel) {
      TChannelOutputs channelOutputs;
      channelOutputs.Window = outputs->Window(channel);
      if (channel < kCountedChannels) {
        channelOutputs.Renderer = outputs->Renderer(channel, [channel, &stats, &trace] {
          return std::make_unique<TTraceRenderer>(channel, stats.Channel(channel), trace);
        });
      }
      if (options.sound && channel == 0) channelOutputs.Wave = outputs->Wave();
      return channelOutputs;
    });
    // Pictures carry a tag through the frame type (which drawing ignores)
    // by which the trace renderer finds their stamps.
    session.SetPictureObserver([&stats](int channel, TFrameInfo& info) {
      if (channel >= kCountedChannels) return;
      TChannelStats& channelStats = stats.Channel(channel);
      std::lock_guard<std::mutex> guard(channelStats.lock);
      ++channelStats.decoded;
      info.FrameType = channelStats.nextTag;
      channelStats.tagStamps[static_cast<std::size_t>(channelStats.nextTag) % kTagRing] = info.Stamp;
      channelStats.nextTag = (channelStats.nextTag + 1) % static_cast<std::int32_t>(kTagRing);
    });
    std::atomic<bool> isStream{false};
    session.SetFrameObserver([&](int, const TFrameHeader& header) {
      if (!isStream) return;
      const auto now = TSteady::now();
      {
        std::lock_guard<std::mutex> guard(stats.reportLock);
        ++stats.reports;
        stats.lastPosition = header.Stamp;
      }
      if (trace.trace) {
        std::lock_guard<std::mutex> guard(trace.outputLock);
        std::cout << trace.SinceStartMs(now) << " " << FormatDateTime(kTraceStampPattern, header.Stamp) << "\n";
      }
    });
    const bool opened = session.OpenFile(options.file, false);
    TDLLVendor::SetLoadFailureReporter([](const std::string& message) { std::cerr << "play: " << message << "\n"; });
    result = [&]() -> int {
      if (!opened) return ReportOpenFailure(options.file, session.OpenError());
      isStream = session.Channel(0).IsStream;
      const int channels = session.ChannelCount();
      if (options.select < 0 || options.select >= channels) {
        std::cerr << "play: --select " << options.select << ": the file has "
                  << ChannelRange(static_cast<std::size_t>(channels)) << "\n";
        return tools::kExitUsage;
      }
      if (at != kNoTime && !isStream) {
        // A time outside every clip must not quietly start at the nearest
        // picture.
        const std::string outside = TimeOutsideClips(session.Sources(), at);
        if (!outside.empty()) {
          std::cerr << "play: --at " << outside << "\n";
          return tools::kExitUsage;
        }
      }
      if (options.speed < 0) {
        if (isStream) {
          std::cerr << "play: " << options.file << ": a raw vendor file cannot play backward\n";
          return 1;
        }
        for (IQuernBasicSource* source : session.Sources()) {
          if (source->CanPlayBackward()) continue;
          std::cerr << "play: " << options.file << ": " << source->GetDescription()
                    << " cannot play backward (only clip files and packages can)\n";
          return 1;
        }
      }
      if (isStream && options.speed > 0 && std::exp2(std::round(std::log2(options.speed))) != options.speed)
        std::cerr << "play: a raw vendor file plays at powers of two; playing at speed "
                  << std::clamp(std::exp2(std::round(std::log2(options.speed))), 1.0 / 16, 16.0) << "\n";

      const double cpuBefore = CpuSeconds();
      trace.start = TSteady::now();
      if (!session.StartPlayback(options.speed, at, options.select)) {
        if (isStream)
          std::cerr << "play: " << options.file << ": the vendor library cannot play the file\n";
        else
          std::cerr << "play: the file cannot be played at speed " << options.speed << "\n";
        return 1;
      }
      if (options.sound) session.SetSound(true);
      const auto deadline = trace.start + std::chrono::duration_cast<TSteady::duration>(
                                              std::chrono::duration<double>(options.seconds));
      const int selected = options.select;
      if (options.speed == 0 && !isStream) {
        // Paused from the start still shows where it stands: the picture at
        // --at (the seek draws it) or else the first one, stepped to.
        if (at == kNoTime) session.PressButton(TPlayButton::kFaster);
        WaitForPicture(*outputs, stats, selected, 0);
      }
      bool commanded = false;
      if (pauseAt != kNoTime && !isStream) {
        commanded = true;
        if (!PauseAt(session, *outputs, stats, selected, pauseAt, options.speed < 0, deadline)) {
          std::cerr << "play: the picture at " << options.pauseAt << " was not shown within --seconds\n";
          return 1;
        }
      }
      if (options.step != 0 && !isStream) {
        commanded = true;
        if (session.Channel(selected).State != kStatePaused) session.PressButton(TPlayButton::kPause);
        for (int step = 0; step < std::abs(options.step); ++step) {
          const std::int64_t count = stats.Presented(selected);
          session.PressButton(options.step > 0 ? TPlayButton::kFaster : TPlayButton::kRewind);
          if (!WaitForPicture(*outputs, stats, selected, count)) break;
        }
      }
      if (!commanded) {
        // Done when the playing channel has ended and what is queued is shown.
        WaitUntil(*outputs, deadline, [&] {
          if (!session.ChannelEnded(selected)) return false;
          for (int channel = 0; channel < channels; ++channel)
            if (session.Throttle(channel)->PendingCount() > 0) return false;
          return true;
        });
      }
      const double wallSeconds = std::chrono::duration<double>(TSteady::now() - trace.start).count();
      const std::string lastError = session.LastError();
      session.CloseFile();
      const double cpuSeconds = CpuSeconds() - cpuBefore;
      if (isStream) {
        std::lock_guard<std::mutex> reportGuard(stats.reportLock);
        TChannelStats& pictures = stats.Channel(0);
        std::lock_guard<std::mutex> pictureGuard(pictures.lock);
        std::cout << "reports " << stats.reports << ", last position "
                  << (stats.lastPosition == kNoTime ? std::string("none")
                                                    : FormatDateTime(kStampPattern, stats.lastPosition))
                  << "\n";
        std::cout << "pictures drawn by the library: " << pictures.presented << " (" << pictures.width << "x"
                  << pictures.height << ")\n";
        PrintTotals(pictures.presented, -1, wallSeconds, cpuSeconds);
      } else {
        std::cout << "channel decoded presented late\n";
        std::int64_t totalPresented = 0, totalLate = 0;
        for (int channel = 0; channel < std::min(channels, kCountedChannels); ++channel) {
          TChannelStats& channelStats = stats.Channel(channel);
          std::lock_guard<std::mutex> guard(channelStats.lock);
          std::cout << channel << " " << channelStats.decoded << " " << channelStats.presented << " "
                    << channelStats.late << "\n";
          totalPresented += channelStats.presented;
          totalLate += channelStats.late;
        }
        PrintTotals(totalPresented, totalLate, wallSeconds, cpuSeconds);
      }
      outputs->WriteSummary(std::cout);
      if (!isStream) {
        std::int64_t totalDecoded = 0;
        for (int channel = 0; channel < std::min(channels, kCountedChannels); ++channel) {
          std::lock_guard<std::mutex> guard(stats.Channel(channel).lock);
          totalDecoded += stats.Channel(channel).decoded;
        }
        if (totalDecoded == 0) {
          const std::string why = lastError;
          std::cerr << "play: nothing could be decoded" << (why.empty() ? "" : ": " + why) << "\n";
          return 1;
        }
      }
      return 0;
    }();
  }
  TDLLVendor::InstallOutputFactories({}, {});
  TDLLVendor::SetLoadFailureReporter({});
  return result;
}

TRegisterCommand reg([](CLI::App& app) {
  auto options = std::make_shared<TPlayOptions>();
  CLI::App* command = app.add_subcommand("play", "Play a file through the engine (headless unless --window) and report timing");
  command->add_option("file", options->file, "Clip package, clip file, multi-clip file, raw vendor file or MPEG file")
      ->required();
  command->add_option("--speed", options->speed,
                      "Speed: 1 normal, 0 paused on the first picture (or the one at --at), negative backward (-16..16); raw vendor files play at "
                      "powers of two, forward only");
  command->add_option("--seconds", options->seconds, "Wall time to play, in seconds")->check(CLI::PositiveNumber);
  command->add_option("--at", options->at,
                      "Start time, \"yyyy/mm/dd hh:nn:ss[.zzz]\" or \"yyyy-mm-dd hh:nn:ss[.zzz]\", within a clip "
                      "(backward play starts at the end without it)");
  command->add_flag("--sound", options->sound, "Play the first channel's audio (PulseAudio)");
  command->add_flag("--window", options->window, "Show each channel in a window of its own");
  command->add_flag("--trace",
                    options->trace, "One line per picture presented, stepped ones included (raw vendor files: per position report)");
  command->add_option("--pause-at", options->pauseAt,
                      "Play until the picture at this time (the forms of --at) is on screen, then pause there");
  command->add_option("--step", options->step,
                      "Then step this many pictures while paused, one command each (negative: back)");
  command->add_option("--select", options->select, "The channel the commands act on (default 0)")
      ->check(CLI::NonNegativeNumber);
  command->callback([options] { SetExitCode(Run(*options)); });
});

}  // namespace
}  // namespace ospry::clip
