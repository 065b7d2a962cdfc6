#pragma once
// What a production record says about a line: per port and in total, the
// numbers that morvex-cli --report prints (ReportText.h formats them).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/BoardRow.h"

namespace record {

struct FailureCount {
  std::string text;
  int count = 0;
  bool operator==(const FailureCount&) const = default;
};

struct PortSummary {
  std::string port;  // the port's name; "Total" for the whole record
  int ok = 0;          // programmed and verified
  int unverified = 0;  // programmed, never read back ("Check Checksum" off)
  int failed = 0;
  Clock::time_point firstStart;  // span of the rows: earliest start to latest end
  Clock::time_point lastEnd;
  // Boards (every result) per hour of the span; empty under two boards or a zero span.
  std::optional<double> boardsPerHour;
  // Total seconds of the boards that ended ok, verified or not; empty without such a board.
  std::optional<double> medianSeconds;
  std::optional<double> p90Seconds;
  std::vector<FailureCount> failures;  // most frequent first, then by text
};

struct RecordReport {
  std::vector<PortSummary> ports;  // by port name
  PortSummary total;
};

inline constexpr size_t kReportedFailures = 5;

// What a summary is made of, however the rows were counted (one by one, or
// by the database).
struct PortTotals {
  std::string port;
  int ok = 0;
  int unverified = 0;
  int failed = 0;
  Clock::time_point firstStart;  // meaningful with a board
  Clock::time_point lastEnd;
  std::vector<double> okSeconds;
  std::map<std::string, int> failures;  // text -> boards
  int Boards() const { return ok + unverified + failed; }
};

// The summary of those totals, keeping the `topFailures` most frequent texts.
PortSummary Summarise(PortTotals totals, size_t topFailures);

// rows in any order; each summary keeps its `topFailures` most frequent texts.
RecordReport ComputeReport(const std::vector<BoardRow>& rows, size_t topFailures = kReportedFailures);

// Linear interpolation between closest ranks (the median of an even count is
// the mean of the middle two). fraction in [0, 1]; values need not be sorted.
std::optional<double> Percentile(std::vector<double> values, double fraction);

}  // namespace record
