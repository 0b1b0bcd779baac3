// ospry-clip: the command-line window on Ospry's clip readers and engine.
#include <iostream>
#include <string>

#include "tools/ExitCodes.h"
#include "tools/clip/Commands.h"
#include "viewer/decoding/U_FfmpegLog.h"

namespace ospry::clip {

namespace {
// Set by the commands, which run inside parse; main returns it once parse has finished.
int gExitCode = 0;
}

// A function-local static is built on its first call, so the registry exists whenever a registrar
// is first added, whatever order the files are initialised in.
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
  // None or one command; with none, main prints the help.
  app.require_subcommand(0, 1);
  app.footer(ospry::tools::kExitCodesHelp);
  bool verbose = false;
  app.add_flag("--verbose", verbose, "Show FFmpeg's own messages on the terminal (otherwise they go to the log)");
  // Lets options the command does not know, such as --verbose placed after it, fall back to the
  // top-level flags.
  app.fallthrough();
  for (auto& registrar : ospry::clip::CommandRegistry()) registrar(app);
  for (CLI::App* command : app.get_subcommands({})) command->footer(ospry::tools::kExitCodesHelp);
  // The commands run inside parse, so the switch is looked at first.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--verbose") verbose = true;
  ospry::RouteFfmpegLog(verbose ? ospry::TFfmpegLogRoute::Terminal : ospry::TFfmpegLogRoute::LogManager);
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
