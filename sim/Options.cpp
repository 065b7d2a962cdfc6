/*
 * Builds the help text and fills an Options record from the command line. ParseOptions walks the
 * arguments once. A long option may carry its value after '=' or in the next argument. The first
 * bad argument stops parsing with a message, and settings taken before it stay stored in the
 * record. The fault section of the help text comes from FaultPlan::Help.
 */
#include "sim/Options.h"

#include <cstdlib>
#include <cstring>

namespace sim {

std::string Usage() {
  // The fault list is joined in at run time, so the help is built as a std::string.
  return "Usage: morvex-board [OPTION]...\n"
         "A stand-in for the target board: a pseudo-terminal on which a boot program\n"
         "answers detection, takes the loader and runs it on an emulated ARM core with\n"
         "a 16550 UART and the LRS1806's two flash banks. Prints \"ready <slave>\" on\n"
         "stdout once the first board listens, then one line per board.\n"
         "\n"
         "Options:\n"
         "  --link PATH            make PATH a symbolic link to the pseudo-terminal's slave\n"
         "  --boards N             program N boards in a row, each a fresh board at its boot\n"
         "                         program (0 = until killed; default 1)\n"
         "  --pace on|off          move characters at the wire rate of the line's current\n"
         "                         baud rate (on, default) or at once (off)\n"
         "  --adapter-latency MS   hand the host what the board sends the way a USB-serial\n"
         "                         adapter does: held until MS ms have passed since the first\n"
         "                         character held, or until 62 characters wait (1 = an FTDI\n"
         "                         adapter in low-latency mode, 16 = its default; 0 to 255,\n"
         "                         default 0 = a native UART: each character as it completes)\n"
         "  --flash-timing real|fast|zero\n"
         "                         erase and program times: real (8 KiB sector 0.3 s, 64 KiB\n"
         "                         sector 0.9 s, word 12 us; default), fast (real / 20) or zero\n"
         "  --dump DIR             after each board write DIR/bank0.bin and DIR/bank1.bin\n"
         "  --verify-main FILE     after each board check that bank 0 holds FILE at offset 0,\n"
         "                         its checksum word after it and erased bytes in the rest\n"
         "  --verify-ogm FILE      the same for bank 1 at offset 0xE0000, up to the end of\n"
         "                         the erased area (0x1A0000)\n"
         "  --fault NAME[=ARG][@B] inject a fault (repeatable); @B limits it to board B\n"
         "  -v                     one line per event on stderr: what the board sees\n"
         "  --version              print the version and exit\n"
         "  --help                 show this help\n"
         "\n"
         "Faults (N, K counted from 1; characters N are counted per direction from the\n"
         "moment the loader starts, the host's bytes as rx and the board's as tx; numbers\n"
         "may be written in hex as 0x...):\n" +
         FaultPlan::Help() +
         "\n"
         "Exit status: 0 when every board finished and every verification passed,\n"
         "1 when a verification failed, a loader crashed or a board was left unfinished\n"
         "with verification asked for, 2 on a bad command line, 3 when the line could not\n"
         "be set up. SIGTERM and SIGINT end the twin cleanly.\n";
}

std::string ParseOptions(int argc, const char* const* argv, Options& o) {
  // Index 1 skips the program name; value() may advance i past the argument it consumes.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    // Only "--" arguments are split at '=': "--boards=3" gives the name "--boards" and the value
    // "3". "-v=1" stays whole and is an unknown option.
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // The inline value comes first. Otherwise it takes the next argument by advancing i, so
    // "--link x" uses two slots. At the end of argv there is no value.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (arg == "--version") {
      o.version = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "-v") {
      o.verbose = true;
    } else if (arg == "--link" || arg == "--dump" || arg == "--verify-main" || arg == "--verify-ogm" ||
               arg == "--boards" || arg == "--pace" || arg == "--adapter-latency" || arg == "--flash-timing" ||
               arg == "--fault") {
      const auto v = value();
      // A missing value is an error. So is an empty one, such as "--link=" with nothing after the
      // sign.
      if (!v || v->empty()) return arg + " needs a value";
      if (arg == "--link") o.link = *v;
      else if (arg == "--dump") o.dumpDir = *v;
      else if (arg == "--verify-main") o.verifyMain = *v;
      else if (arg == "--verify-ogm") o.verifyOgm = *v;
      else if (arg == "--boards") {
        char* end = nullptr;
        const long n = std::strtol(v->c_str(), &end, 10);
        // strtol must consume the whole text: "3x" stops at 'x' and fails. "-1" and anything over
        // one million fail too.
        if (*end != '\0' || n < 0 || n > 1'000'000) return "--boards takes a count (0 = until killed), got '" + *v + "'";
        o.boards = static_cast<int>(n);
      } else if (arg == "--adapter-latency") {
        char* end = nullptr;
        const long ms = std::strtol(v->c_str(), &end, 10);
        // Same whole-text check for 0..255: "16" passes, "300" fails.
        if (*end != '\0' || ms < 0 || ms > 255)
          return "--adapter-latency takes milliseconds from 0 to 255, got '" + *v + "'";
        o.adapterLatencyMs = static_cast<int>(ms);
      } else if (arg == "--pace") {
        if (*v != "on" && *v != "off") return "--pace takes on or off, got '" + *v + "'";
        // Only the exact words on and off are taken.
        o.pace = *v == "on";
      } else if (arg == "--flash-timing") {
        if (*v == "real") o.timing = FlashTiming::Real;
        else if (*v == "fast") o.timing = FlashTiming::Fast;
        else if (*v == "zero") o.timing = FlashTiming::Zero;
        else return "--flash-timing takes real, fast or zero, got '" + *v + "'";
      } else if (const std::string error = o.faults.Add(*v); !error.empty()) {
        return error;
      }
    } else {
      // Bare words and single-dash options other than -v and -h end parsing here.
      return "unknown option '" + arg + "' (see --help)";
    }
  }
  // An empty string signals success.
  return {};
}

}  // namespace sim
