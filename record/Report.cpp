/*
 * Turns board rows, or totals counted elsewhere, into per-port and overall summaries.
 * ComputeReport groups rows by port and hands each group, and all rows together, to the row-based
 * Summarise, which counts them into a PortTotals. The public Summarise then derives the rate,
 * percentiles and ranked failure list from those totals.
 */
#include "record/Report.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace record {

namespace {

PortSummary Summarise(std::string port, const std::vector<const BoardRow*>& rows, size_t topFailures) {
  PortTotals totals;
  totals.port = std::move(port);
  for (const BoardRow* row : rows) {
    // Boards() is read before this row is counted, so the first row sets both ends of the span
    // outright rather than comparing with an unset time point.
    totals.firstStart = totals.Boards() == 0 ? row->start : std::min(totals.firstStart, row->start);
    totals.lastEnd = totals.Boards() == 0 ? row->end : std::max(totals.lastEnd, row->end);
    if (row->Ok()) {
      ++(row->verified ? totals.ok : totals.unverified);
      totals.okSeconds.push_back(row->totalSeconds);
    } else {
      ++totals.failed;
      ++totals.failures[row->result];
    }
  }
  return Summarise(std::move(totals), topFailures);
}

}  // namespace

PortSummary Summarise(PortTotals totals, size_t topFailures) {
  PortSummary summary;
  summary.port = std::move(totals.port);
  summary.ok = totals.ok;
  summary.unverified = totals.unverified;
  summary.failed = totals.failed;
  if (totals.Boards() == 0) return summary;
  summary.firstStart = totals.firstStart;
  summary.lastEnd = totals.lastEnd;
  // Hours from the earliest start to the latest end: 10 boards spanning 7200 s give 2 h and 5
  // boards/h.
  const std::chrono::duration<double, std::ratio<3600>> span = summary.lastEnd - summary.firstStart;
  // One board's own duration is no rate (a 4 s board is not "900 boards/h").
  if (totals.Boards() >= 2 && span.count() > 0) summary.boardsPerHour = totals.Boards() / span.count();
  summary.medianSeconds = Percentile(totals.okSeconds, 0.5);
  summary.p90Seconds = Percentile(std::move(totals.okSeconds), 0.9);
  for (auto& [text, count] : totals.failures) summary.failures.push_back({text, count});
  // The map gave text order; a stable sort by count keeps it among equal counts.
  std::stable_sort(summary.failures.begin(), summary.failures.end(),
                   [](const FailureCount& a, const FailureCount& b) { return a.count > b.count; });
  if (summary.failures.size() > topFailures) summary.failures.resize(topFailures);
  return summary;
}

std::optional<double> Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // Example: 20, 10, 40, 30 sort to 10, 20, 30, 40, and fraction 0.9 gives rank 2.7, so the result
  // is 30 + 0.7 × (40 − 30) = 37. A single value gives rank 0, and above clamps to index 0, so
  // that value is returned.
  const double rank = fraction * static_cast<double>(values.size() - 1);
  const auto below = static_cast<size_t>(std::floor(rank));
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (rank - static_cast<double>(below)) * (values[above] - values[below]);
}

RecordReport ComputeReport(const std::vector<BoardRow>& rows, size_t topFailures) {
  std::map<std::string, std::vector<const BoardRow*>> byPort;
  std::vector<const BoardRow*> all;
  for (const BoardRow& row : rows) {
    byPort[row.port].push_back(&row);
    all.push_back(&row);
  }
  RecordReport report;
  for (const auto& [port, portRows] : byPort) report.ports.push_back(Summarise(port, portRows, topFailures));
  report.total = Summarise("Total", all, topFailures);
  return report;
}

}  // namespace record
