/*
 * Renders a RecordReport as a fixed-width text table. It writes a heading with the board count and
 * span, one row per port and a Total row, then a legend. When the total lists failure texts, a
 * section of failures per port and in total follows. Every string taken from the record passes
 * through Printable before it is printed, and the first column is as wide as the longest escaped
 * port name.
 */
#include "record/ReportText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "record/UtcTime.h"

namespace record {

namespace {

// Measures the formatted length first, then formats into the string's tail. The second pass needs
// its own va_list copy because the first vsnprintf consumes args. The extra byte holds the
// terminating NUL and is trimmed off afterwards; an empty or failed format appends nothing.
__attribute__((format(printf, 2, 3))) void Add(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data() + at, static_cast<size_t>(length) + 1, format, again);
    out.resize(at + static_cast<size_t>(length));
  }
  va_end(again);
}

// Text from a record goes to a terminal: no control character in it may act
// (an escape sequence, a line break); each shows as \xNN instead.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes below 0x20 and DEL are escaped, so a tab becomes the four characters \x09. Bytes
    // from 0x80 up pass unchanged.
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Number(const std::optional<double>& value, const char* format) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

void AddPortLine(std::string& out, int width, const PortSummary& port) {
  Add(out, "%-*s %6d %10d %7d %9s %9s %9s\n", width, Printable(port.port).c_str(), port.ok, port.unverified,
      port.failed,
      Number(port.boardsPerHour, "%.2f").c_str(), Number(port.medianSeconds, "%.1f").c_str(),
      Number(port.p90Seconds, "%.1f").c_str());
}

void AddFailures(std::string& out, int width, const PortSummary& port) {
  for (const FailureCount& failure : port.failures)
    Add(out, "%-*s %6d  %s\n", width, Printable(port.port).c_str(), failure.count, Printable(failure.text).c_str());
}

}  // namespace

std::string FormatReport(const RecordReport& report) {
  const PortSummary& total = report.total;
  const int boards = total.ok + total.unverified + total.failed;
  if (boards == 0) return "The production record holds no boards.\n";

  // At least as wide as the "Port" heading. Names are measured after escaping, since that is the
  // text printed.
  int width = static_cast<int>(std::max(total.port.size(), sizeof "Port" - 1));
  for (const PortSummary& port : report.ports) width = std::max(width, static_cast<int>(Printable(port.port).size()));

  std::string out;
  Add(out, "%d board%s from %s to %s\n\n", boards, boards == 1 ? "" : "s", IsoUtc(total.firstStart).c_str(),
      IsoUtc(total.lastEnd).c_str());
  Add(out, "%-*s %6s %10s %7s %9s %9s %9s\n", width, "Port", "OK", "Unverified", "Failed", "Boards/h", "Median s",
      "P90 s");
  for (const PortSummary& port : report.ports) AddPortLine(out, width, port);
  AddPortLine(out, width, total);
  Add(out, "\nOK: programmed and verified. Unverified: programmed with \"Check Checksum\" off.\n"
           "Median and P90: total seconds of the boards that ended ok, verified or not.\n");

  if (total.failures.empty()) return out;
  Add(out, "\nMost common failures\n%-*s %6s  %s\n", width, "Port", "Count", "Failure");
  for (const PortSummary& port : report.ports) AddFailures(out, width, port);
  AddFailures(out, width, total);
  return out;
}

}  // namespace record
