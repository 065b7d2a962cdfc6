#pragma once
// One whole session of the real main dialog against the board twin, measured
// from the host's side. Runs in a process of its own, so that processor time and
// peak memory belong to this session's host alone (the twin is a child process
// and is not counted in either).

#include <cstdint>
#include <string>

namespace bench {

enum Mode { kBoth = 0, kMainOnly = 1 };

struct Case {
  const char* name;   // on the command line
  const char* title;  // in the report
  Mode mode;
  uint32_t mainLength;
  uint32_t ogmLength;  // 0 unless mode is kBoth
};

// The three measured sessions. The largest images that fit their flash areas:
// word-padded length plus the checksum word must not exceed the area.
inline constexpr Case kCases[] = {
    {"64k", "64 KiB main image", kMainOnly, 64u << 10, 0},
    {"1m", "1 MiB main image", kMainOnly, 1u << 20, 0},
    {"6m", "6 MiB main + 768 KiB OGM image", kBoth, (6u << 20) - 4, 0xC0000u - 4},
};

const Case* FindCase(const std::string& name);

// Figures go to stdout: the report as text, and each figure once more on a line
// "@ <key> <value>" for the summary. Returns 0 when the session finished and the
// twin verified what it programmed. twinVerbose: the twin logs its events on stderr.
int RunHostSession(const Case& c, const char* boardProgram, bool twinVerbose);

}  // namespace bench
