/*
 * Scans the arguments for the window's own options before Qt or any display sees them. The first
 * --version, --help or -h found decides the answer, and any other argument is skipped.
 */
#include "app/CommandLine.h"

#include <string_view>

#include "MorvexVersion.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: morvex [OPTION]\n"
    "Programs the flash of an ARM target board over a serial line: choose the\n"
    "images and the port in the window and press START.\n"
    "\n"
    "  --version   print the version and exit\n"
    "  -h/--help   show this help and exit\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/morvex.INI; session log: $XDG_STATE_HOME/morvex/morvex.log.\n"
    "Without a display, see morvex-cli.\n";

}  // namespace

std::optional<std::string> CommandLineAnswer(int argc, const char* const* argv) {
  // Starting at 1 skips the program name; with argc of 1 or less the result is nullopt and the
  // window opens.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // In "morvex -h --version" the help is printed, since -h comes first.
    if (arg == "--version") return std::string("morvex " MORVEX_VERSION "\n");
    if (arg == "--help" || arg == "-h") return std::string(kHelp);
  }
  return std::nullopt;
}
