#pragma once
// The figures of one measured session, the targets they are held to, and how they
// are printed: a block of text per session and one summary row.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Case;

struct Figures {
  bool finished = false;      // "Total Elapsed Time" reached the status list
  bool twinVerified = false;  // the twin found every image and checksum word in place
  std::string twinReport;     // its line for the board

  uint64_t hostBytes = 0;  // after detection
  uint64_t loaderBytes = 0;
  uint64_t dataBytes = 0;  // block frames of every image, checksum frames excluded
  int passes = 0;
  double boundSeconds = 0;

  double totalSeconds = 0;         // "Total Elapsed Time" as printed
  double loaderListSeconds = 0;    // "Downloading Loader. Done" as printed
  double dataListSeconds = 0;      // "Downloading File finished" of every pass, as printed
  double dataMeasuredSeconds = 0;  // the same phases timed to the millisecond
  double wallSeconds = 0;          // detection to the total line, measured
  double cpuUser = 0;              // host process over the same span
  double cpuSystem = 0;
  double twinCpuSeconds = 0;  // the twin's whole life, for comparison only
  long peakRssKib = 0;

  // Medians of one window call's round trip from a worker thread: the first after a
  // pause, and the one right after it.
  double uiHandOffColdUs = 0;
  double uiHandOffWarmUs = 0;

  int paints = 0;
  int barPixels = 0;
  std::vector<std::pair<std::string, int>> sweeps;     // paints per progress phase
  std::vector<std::pair<std::string, double>> phases;  // seconds per session phase
};

// Prints the session's block and, for the summary, lines "@ row <cells>" and
// "@ missed <count>".
void PrintReport(const Case& c, const Figures& f);

// Header of the summary table whose rows PrintReport emits.
std::string SummaryHeader();

}  // namespace bench
