#pragma once
// Station rows: morvex-cli (the production command line, as a child process)
// against one board twin per port, each a child process of its own, so that the
// host's and every twin's processor time and peak memory are measured apart.
// Adapter rows put a USB adapter's receive timer between board and host; gang
// rows program several ports at once.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct StationCase {
  const char* name;   // on the command line
  const char* group;  // "adapter" or "gang": runs every case of the group
  int ports;
  uint32_t mainLength;
  int adapterMs;  // the twin's --adapter-latency
};

inline constexpr StationCase kStationCases[] = {
    {"adapter0", "adapter", 1, 64u << 10, 0},   {"adapter1", "adapter", 1, 64u << 10, 1},
    {"adapter16", "adapter", 1, 64u << 10, 16}, {"gang1", "gang", 1, 256u << 10, 0},
    {"gang2", "gang", 2, 256u << 10, 0},        {"gang4", "gang", 4, 256u << 10, 0},
};

struct StationFigures {
  bool ran = false;  // every board programmed, verified by its twin
  std::string problem;
  double wallSeconds = 0;  // the command line's whole run
  double hostCpuSeconds = 0;
  long hostPeakRssKib = 0;
  std::vector<double> transferSeconds;  // per port, as the record would hold it
  std::vector<double> twinCpuSeconds, twinWallSeconds;
  std::vector<long> twinSwitches;
  uint64_t dataBytes = 0;  // block frames of one port's image
  uint64_t hostBytes = 0;  // everything one port's host sends after detection
};

StationFigures RunStation(const StationCase& c, const char* boardProgram, const char* cliProgram);

// Runs the named cases (or groups) and prints their rows; returns the number of
// targets missed, or -1 when a run failed.
int RunStationRows(const std::vector<const StationCase*>& cases, const char* boardProgram, const char* cliProgram);

}  // namespace bench
