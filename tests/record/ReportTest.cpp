// The report's numbers on a record whose answers were worked out by hand, and
// the table that shows them.

#include <gtest/gtest.h>

#include "record/RecordReader.h"
#include "record/RecordWriter.h"
#include "record/Report.h"
#include "record/ReportText.h"
#include "tests/record/RecordFixtures.h"

namespace record::test {
namespace {

constexpr const char* kChecksum = "Final checksum error";
constexpr const char* kErase = "Flash Erasing Error !";
constexpr const char* kSync = "Synchronization Failed";

struct PercentileCase {
  const char* name;
  std::vector<double> values;
  double fraction;
  // nullopt where no percentile exists, as for an empty list.
  std::optional<double> expected;
};
void PrintTo(const PercentileCase& c, std::ostream* os) { *os << c.name; }

class PercentileOf : public testing::TestWithParam<PercentileCase> {};

TEST_P(PercentileOf, InterpolatesBetweenClosestRanks) {
  const std::optional<double> got = Percentile(GetParam().values, GetParam().fraction);
  // Compares presence first, so the dereference below only happens when both hold a value.
  ASSERT_EQ(got.has_value(), GetParam().expected.has_value());
  if (got) {
    EXPECT_DOUBLE_EQ(*got, *GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PercentileOf,
    testing::Values(PercentileCase{"NoValues", {}, 0.5, std::nullopt},
                    PercentileCase{"OneValue", {42}, 0.9, 42.0},
                    PercentileCase{"MedianOddUnsorted", {900, 350, 500}, 0.5, 500.0},
                    PercentileCase{"MedianEvenIsMeanOfMiddleTwo", {700, 600, 620, 610}, 0.5, 615.0},
                    PercentileCase{"P90Odd", {900, 350, 500}, 0.9, 820.0},
                    PercentileCase{"P90Even", {700, 600, 620, 610}, 0.9, 676.0},
                    PercentileCase{"P90OfTenFallsBetweenTheTopTwo", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.9, 9.1},
                    PercentileCase{"FullFractionIsTheMaximum", {3, 1, 2}, 1.0, 3.0}),
    [](const testing::TestParamInfo<PercentileCase>& info) { return info.param.name; });

// Start second and total seconds of each board, chosen so that every span is
// a round number of hours.
std::vector<BoardRow> KnownLine() {
  // Rows are not in start order (COM2's 1700 comes before its 300). COM1 runs from 0 to 2900 + 700
  // = 3600, and COM2 from 300 to 2080 + 20 = 2100. COM3 runs from 1000 to 1205, which is 205 s.
  return {
      // COM1: 08:00:00 to 09:00:00, 4 ok and 1 failed.
      Board("COM1", 0, 600, kResultOk), Board("COM1", 600, 610, kResultOk), Board("COM1", 1210, 30, kErase),
      Board("COM1", 1240, 620, kResultOk), Board("COM1", 2900, 700, kResultOk),
      // COM2: 08:05:00 to 08:35:00, 3 ok and 2 failed.
      Board("COM2", 1700, 350, kResultOk), Board("COM2", 300, 500, kResultOk), Board("COM2", 800, 900, kResultOk),
      Board("COM2", 2050, 30, kChecksum), Board("COM2", 2080, 20, kErase),
      // COM3: failures only, over 205 seconds.
      Board("COM3", 1000, 60, kChecksum), Board("COM3", 1100, 60, kChecksum), Board("COM3", 1200, 5, kSync),
      // COM4: one board that failed the instant it started: no span.
      Board("COM4", 3000, 0, kSync)};
}

struct ExpectedSummary {
  const char* port;
  int ok;
  int failed;
  std::optional<double> boardsPerHour;
  std::optional<double> medianSeconds;
  std::optional<double> p90Seconds;
  std::vector<FailureCount> failures;
};

// ASSERT only leaves this helper. SCOPED_TRACE names the field in any failure.
void ExpectSameValue(const char* what, const std::optional<double>& got, const std::optional<double>& want) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.has_value(), want.has_value());
  if (got) {
    EXPECT_DOUBLE_EQ(*got, *want);
  }
}

void ExpectSummary(const PortSummary& got, const ExpectedSummary& want) {
  SCOPED_TRACE(want.port);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.failed, want.failed);
  ExpectSameValue("boards per hour", got.boardsPerHour, want.boardsPerHour);
  ExpectSameValue("median", got.medianSeconds, want.medianSeconds);
  ExpectSameValue("p90", got.p90Seconds, want.p90Seconds);
  EXPECT_EQ(got.failures, want.failures);
}

TEST(Report, AddsUpEachPortAndTheWholeLine) {
  const RecordReport report = ComputeReport(KnownLine());
  // Odd and even counts of ok boards, a port without one, a port without a span.
  const std::vector<ExpectedSummary> ports = {
      {"COM1", 4, 1, 5.0, 615.0, 676.0, {{kErase, 1}}},
      {"COM2", 3, 2, 10.0, 500.0, 820.0, {{kChecksum, 1}, {kErase, 1}}},
      {"COM3", 0, 3, 3 * 3600.0 / 205, std::nullopt, std::nullopt, {{kChecksum, 2}, {kSync, 1}}},
      {"COM4", 0, 1, std::nullopt, std::nullopt, std::nullopt, {{kSync, 1}}}};
  // Checked before indexing report.ports below.
  ASSERT_EQ(report.ports.size(), ports.size());
  for (size_t i = 0; i < ports.size(); ++i) ExpectSummary(report.ports[i], ports[i]);
  // The ok durations 350, 500, 600, 610, 620, 700, 900 give a median of 610 and a P90 at rank 5.4:
  // 700 + 0.4 × 200 = 780. Fourteen boards over the hour from 0 to 3600 give 14 per hour.
  ExpectSummary(report.total, {"Total", 7, 7, 14.0, 610.0, 780.0, {{kChecksum, 3}, {kErase, 2}, {kSync, 2}}});
}

TEST(Report, KeepsOnlyTheMostCommonFailuresWithTiesInTextOrder) {
  // At most two failures per summary. The total's Erase and Sync both have 2, and Erase stays
  // because "Flash…" sorts before "Synchronization…".
  const RecordReport report = ComputeReport(KnownLine(), 2);
  EXPECT_EQ(report.total.failures, (std::vector<FailureCount>{{kChecksum, 3}, {kErase, 2}}));
  // COM2's two failures tie at 1 and come in text order, "Final…" before "Flash…".
  EXPECT_EQ(report.ports[1].failures, (std::vector<FailureCount>{{kChecksum, 1}, {kErase, 1}}));
}

TEST(Report, OfNoBoardsHasNothingToAverage) {
  const RecordReport report = ComputeReport({});
  EXPECT_TRUE(report.ports.empty());
  EXPECT_EQ(report.total.ok + report.total.failed, 0);
  EXPECT_FALSE(report.total.boardsPerHour.has_value());
  EXPECT_FALSE(report.total.medianSeconds.has_value());
  EXPECT_EQ(FormatReport(report), "The production record holds no boards.\n");
}

TEST(ReportText, ShowsOneLinePerPortThenTheTotalThenTheFailures) {
  std::vector<BoardRow> rows = KnownLine();
  // A "/" sorts before "C", so this port comes first in the table.
  rows.push_back(Board("/dev/ttyACM1", 3000, 600, kResultOk));
  // Programmed with "Check Checksum" off: ok, but never counted as verified.
  rows.back().verified = false;
  // With the added 600 s board, the eight ok durations give a median at rank 3.5 of 605 and a P90
  // at rank 6.3: 700 + 0.3 × 200 = 760. Fifteen boards over the hour give 15.00.
  EXPECT_EQ(FormatReport(ComputeReport(rows, 2)),
            "15 boards from 2025-03-01T08:00:00.000Z to 2025-03-01T09:00:00.000Z\n"
            "\n"
            "Port             OK Unverified  Failed  Boards/h  Median s     P90 s\n"
            "/dev/ttyACM1      0          1       0         -     600.0     600.0\n"
            "COM1              4          0       1      5.00     615.0     676.0\n"
            "COM2              3          0       2     10.00     500.0     820.0\n"
            "COM3              0          0       3     52.68         -         -\n"
            "COM4              0          0       1         -         -         -\n"
            "Total             7          1       7     15.00     605.0     760.0\n"
            "\n"
            "OK: programmed and verified. Unverified: programmed with \"Check Checksum\" off.\n"
            "Median and P90: total seconds of the boards that ended ok, verified or not.\n"
            "\n"
            "Most common failures\n"
            "Port          Count  Failure\n"
            "COM1              1  Flash Erasing Error !\n"
            "COM2              1  Final checksum error\n"
            "COM2              1  Flash Erasing Error !\n"
            "COM3              2  Final checksum error\n"
            "COM3              1  Synchronization Failed\n"
            "COM4              1  Synchronization Failed\n"
            "Total             3  Final checksum error\n"
            "Total             2  Flash Erasing Error !\n");
}

TEST(ReportOfARecord, AddedUpByTheDatabaseEqualsTheRowByRowReport) {
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  std::vector<BoardRow> rows = KnownLine();
  rows.push_back(Board("/dev/ttyACM1", 3000, 600, kResultOk));
  rows.back().verified = false;
  {
    std::string error;
    auto writer = RecordWriter::Open(path, &error);
    ASSERT_NE(writer, nullptr) << error;
    for (const BoardRow& row : rows) ASSERT_EQ(writer->Append(row), "");
  }
  // Read after the writer's block has ended. Two failures are kept per summary, as in the
  // row-by-row report it is compared with.
  const RecordSummary summary = ReadReport(path, 2);
  ASSERT_EQ(summary.error, "");
  EXPECT_EQ(summary.outOfRange, 0);
  // Comparing formatted text checks the rounding as printed, not the raw doubles.
  EXPECT_EQ(FormatReport(summary.report), FormatReport(ComputeReport(rows, 2)));
}

TEST(ReportText, TextFromTheRecordCannotActOnTheTerminal) {
  // The literal is split after \x07 because a hex escape would otherwise absorb the following E,
  // itself a hex digit.
  std::vector<BoardRow> rows = {Board("COM1\x1b[2J", 0, 600, "Flash\nErasing \x1b]0;owned\x07" "Error !"),
                                Board("COM1\x1b[2J", 700, 600, kResultOk)};
  const std::string text = FormatReport(ComputeReport(rows));
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  // Escape, bell and newline come out as uppercase \xHH text, with the rest of the line unchanged.
  EXPECT_NE(text.find("COM1\\x1B[2J      1  Flash\\x0AErasing \\x1B]0;owned\\x07Error !\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace record::test
