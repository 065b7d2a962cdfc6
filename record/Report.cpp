#include "record/Report.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace record {

namespace {

PortSummary Summarise(std::string port, const std::vector<const BoardRow*>& rows, size_t topFailures) {
  PortSummary summary;
  summary.port = std::move(port);
  if (rows.empty()) return summary;
  summary.firstStart = rows.front()->start;
  summary.lastEnd = rows.front()->end;
  std::vector<double> okSeconds;
  std::map<std::string, int> failures;
  for (const BoardRow* row : rows) {
    summary.firstStart = std::min(summary.firstStart, row->start);
    summary.lastEnd = std::max(summary.lastEnd, row->end);
    if (row->Ok()) {
      ++(row->verified ? summary.ok : summary.unverified);
      okSeconds.push_back(row->totalSeconds);
    } else {
      ++summary.failed;
      ++failures[row->result];
    }
  }
  const std::chrono::duration<double, std::ratio<3600>> span = summary.lastEnd - summary.firstStart;
  // One board's own duration is no rate (a 4 s board is not "900 boards/h").
  const int boards = summary.ok + summary.unverified + summary.failed;
  if (boards >= 2 && span.count() > 0) summary.boardsPerHour = boards / span.count();
  summary.medianSeconds = Percentile(okSeconds, 0.5);
  summary.p90Seconds = Percentile(std::move(okSeconds), 0.9);
  for (auto& [text, count] : failures) summary.failures.push_back({text, count});
  // The map gave text order; a stable sort by count keeps it among equal counts.
  std::stable_sort(summary.failures.begin(), summary.failures.end(),
                   [](const FailureCount& a, const FailureCount& b) { return a.count > b.count; });
  if (summary.failures.size() > topFailures) summary.failures.resize(topFailures);
  return summary;
}

}  // namespace

std::optional<double> Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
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
