#pragma once
// The exit codes of ospry-clip and ospry-pack, one scheme for both, so that
// scripts can tell "the evidence failed a check" from "the command could not
// be run as given":
//   0  success (for verify: "Authentication successful")
//   1  the work failed: not authenticated, damaged input, nothing decoded,
//      output not written
//   2  usage: a wrong option or value, or an input that cannot be read as any
//      file the command takes (missing, no rights, not a clip)
// The option parser's own codes (its errors are numbered from 100 up) are
// mapped onto 2; --help and --version exit 0.
#include <CLI/CLI.hpp>

namespace ospry::tools {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr const char* kExitCodesHelp =
    "Exit codes: 0 success; 1 failed (not authenticated, damaged input, nothing decoded, output not written);\n"
    "2 usage error or an input that cannot be read as a file the command takes.";

// Prints what the parser has to say (help, version or the error) and returns
// the exit code of the scheme.
inline int ParseExit(CLI::App& app, const CLI::ParseError& error) {
  const int parserCode = app.exit(error);
  return parserCode == 0 ? kExitSuccess : kExitUsage;
}

}  // namespace ospry::tools
