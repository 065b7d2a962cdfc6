/*
 * Turns one session's Figures into ratios and checks them against five fixed targets. It prints a
 * text block, then the "@ row" and "@ missed" lines that RunCase in BenchMain takes out for the
 * final table. SummaryHeader and each row share one format string, so the columns line up.
 */
#include "bench/Report.h"

#include <QString>

#include <algorithm>
#include <cstdio>

#include "bench/HostSession.h"
#include "bench/WireBudget.h"

namespace bench {

namespace {

// Targets.
constexpr double kMaxSessionOverBound = 1.10;
// The data phase's wire time over the printed data time must be at least 95 %.
constexpr double kMinLineShare = 0.95;
// Host processor time over wall time, from detection to the total line, must stay below 5 %.
constexpr double kMaxCpuShare = 0.05;
// Peak resident memory must stay below 80 MiB.
constexpr double kMaxPeakMiB = 80.0;

// The summary row's columns; QString::asprintf keeps the compiler's format checks.
constexpr char kRowFormat[] = "%-5s %-17s %-17s %-15s %-16s %-22s %s";

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Returns 0 when b is not positive, so a missing figure yields 0 rather than a division by zero.
double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

std::string SummaryHeader() {
  return QString::asprintf(kRowFormat, "case", "session/bound", "transfer/line", "cpu/wall", "peak memory",
                           "repaints/px (phase)", "twin")
      .toStdString();
}

void PrintReport(const Case& c, const Figures& f) {
  const double dataWire = WireSeconds(f.dataBytes);
  const double sessionRatio = Ratio(f.totalSeconds, f.boundSeconds);
  const double lineShare = Ratio(dataWire, f.dataListSeconds);
  const double lineShareMeasured = Ratio(dataWire, f.dataMeasuredSeconds);
  const double cpuShare = Ratio(f.cpuUser + f.cpuSystem, f.wallSeconds);
  const double peakMiB = static_cast<double>(f.peakRssKib) / 1024.0;
  int worstSweep = 0;
  for (const auto& s : f.sweeps) worstSweep = std::max(worstSweep, s.second);

  // Every verdict that rests on times also requires finished; the memory verdict does not.
  const bool sessionMet = f.finished && sessionRatio <= kMaxSessionOverBound;
  const bool lineMet = f.finished && lineShare >= kMinLineShare;
  const bool cpuMet = f.finished && cpuShare < kMaxCpuShare;
  const bool memoryMet = peakMiB < kMaxPeakMiB;
  // The most repaints in any one phase may not exceed the bar's width; with a 400 px bar, a phase
  // may repaint 400 times.
  const bool paintsMet = f.finished && worstSweep <= f.barPixels;

  std::printf("\n%s (%s)\n", c.title, c.name);
  if (!f.finished) std::printf("  the session did not finish: no figures of time\n");
  std::printf("  session    Total Elapsed Time %.1f s; bound %.2f s = %llu bytes sent after detection "
              "(%.2f s of wire) + %d x 0.7 s pause\n"
              "             -> %.3f of the bound (target <= %.2f: %s)\n",
              f.totalSeconds, f.boundSeconds, static_cast<unsigned long long>(f.hostBytes),
              WireSeconds(f.hostBytes), f.passes, sessionRatio, kMaxSessionOverBound, Verdict(sessionMet));
  std::printf("  transfer   data phase %.1f s in the status list (%.3f s measured) for %llu bytes = %.3f s of wire\n"
              "             -> %.1f %% of line capacity (%.1f %% measured) (target >= %.0f %%: %s)\n",
              f.dataListSeconds, f.dataMeasuredSeconds, static_cast<unsigned long long>(f.dataBytes), dataWire,
              100 * lineShare, 100 * lineShareMeasured, 100 * kMinLineShare, Verdict(lineMet));
  // Per byte the figure does not depend on how fast the line moved.
  const double cpuPerByteUs = Ratio(1e6 * (f.cpuUser + f.cpuSystem), static_cast<double>(f.hostBytes));
  std::printf("  processor  host %.2f s user + %.2f s system over %.2f s wall -> %.2f %% (target < %.0f %%: %s)\n"
              "             %.1f us per byte sent, %.1f %% of wall at the full line rate; the twin, not\n"
              "             counted, used %.1f s over its whole life\n",
              f.cpuUser, f.cpuSystem, f.wallSeconds, 100 * cpuShare, 100 * kMaxCpuShare, Verdict(cpuMet),
              cpuPerByteUs, cpuPerByteUs * kLineBaud / kBitsPerChar / 1e4, f.twinCpuSeconds);
  std::printf("  memory     peak resident %.1f MiB (target < %.0f MiB: %s)\n", peakMiB, kMaxPeakMiB,
              Verdict(memoryMet));
  std::printf("  repaints   %d in %zu progress phases, at most %d in one; bar %d px wide "
              "(target <= %d per phase: %s)\n",
              f.paints, f.sweeps.size(), worstSweep, f.barPixels, f.barPixels, Verdict(paintsMet));
  for (const auto& [name, count] : f.sweeps) std::printf("             %5d  %s\n", count, name.c_str());
  std::printf("  phases     loader %.1f s printed for %llu bytes = %.3f s of wire\n", f.loaderListSeconds,
              static_cast<unsigned long long>(f.loaderBytes), WireSeconds(f.loaderBytes));
  for (const auto& [name, seconds] : f.phases) std::printf("             %8.3f s  %s\n", seconds, name.c_str());
  std::printf("  hand-off   a window call from the download thread takes %.0f us after a pause, %.0f us right\n"
              "             after another (medians); every block waits for four in a row, the line idle\n",
              f.uiHandOffColdUs, f.uiHandOffWarmUs);
  std::printf("  twin       %s\n", f.twinReport.empty() ? "no board report" : f.twinReport.c_str());

  // Each false verdict adds 1, so missed ranges from 0 to 5. The twin's verification is not among
  // them.
  const int missed = !sessionMet + !lineMet + !cpuMet + !memoryMet + !paintsMet;
  const QString row = QString::asprintf(
      kRowFormat, c.name, qPrintable(QString::asprintf("%.3f %s", sessionRatio, Verdict(sessionMet))),
      qPrintable(QString::asprintf("%.1f %% %s", 100 * lineShare, Verdict(lineMet))),
      qPrintable(QString::asprintf("%.2f %% %s", 100 * cpuShare, Verdict(cpuMet))),
      qPrintable(QString::asprintf("%.1f MiB %s", peakMiB, Verdict(memoryMet))),
      qPrintable(QString::asprintf("%d/%d %s", worstSweep, f.barPixels, Verdict(paintsMet))),
      f.twinVerified ? "verified" : "NOT VERIFIED");
  // RunCase in BenchMain keeps these two lines out of the passed-through output.
  std::printf("@ row %s\n@ missed %d\n", qPrintable(row), missed);
  std::fflush(stdout);
}

}  // namespace bench
