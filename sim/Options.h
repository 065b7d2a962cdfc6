#pragma once
// The command line of morvex-board (other tools rely on it).

#include <optional>
#include <string>

#include "sim/Faults.h"
#include "sim/Flash.h"

namespace sim {

struct Options {
  std::string link;
  int boards = 1;  // 0: until killed
  bool pace = true;
  int adapterLatencyMs = 0;  // 0: a native UART; else a USB adapter's receive timer
  FlashTiming timing = FlashTiming::Real;
  std::string dumpDir;
  std::string verifyMain, verifyOgm;
  FaultPlan faults;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Fills `options` from the arguments; returns an error message, empty on success.
std::string ParseOptions(int argc, const char* const* argv, Options& options);
std::string Usage();

}  // namespace sim
