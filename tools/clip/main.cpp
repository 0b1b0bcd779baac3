// ospry-clip: the command-line window on Ospry's clip readers and engine.
#include <iostream>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/ExitCodes.h"
#include "tools/clip/Commands.h"

namespace ospry::clip {

namespace {
int gExitCode = 0;
}

std::vector<TCommandRegistrar>& CommandRegistry() {
  static std::vector<TCommandRegistrar> registry;
  return registry;
}

void SetExitCode(int code) { gExitCode = code; }
int ExitCode() { return gExitCode; }

}  // namespace ospry::clip

int main(int argc, char** argv) {
  CLI::App app{"ospry-clip: inspect, verify and play exported CCTV clips", "ospry-clip"};
  app.set_version_flag("--version", std::string("ospry-clip ") + OSPRY_VERSION);
  app.require_subcommand(0, 1);
  app.footer(ospry::tools::kExitCodesHelp);
  // FFmpeg's own log lines only on request; they mean nothing to most users
  // and would mix with the reports.
  av_log_set_level(AV_LOG_QUIET);
  app.add_flag_callback("--verbose", [] { av_log_set_level(AV_LOG_INFO); }, "Show FFmpeg's own log lines");
  app.fallthrough();
  for (auto& registrar : ospry::clip::CommandRegistry()) registrar(app);
  for (CLI::App* command : app.get_subcommands({})) command->footer(ospry::tools::kExitCodesHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ospry::tools::ParseExit(app, e);
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return 0;
  }
  return ospry::clip::ExitCode();
}
