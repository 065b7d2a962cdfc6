// The readable lines within the screen: long /dev/serial/by-id names, long
// failure texts and names with control characters never make a line wrap or
// split, whatever the width.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "cli/HumanText.h"

namespace {

using cli::PortTally;

const QString kById =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0");

std::vector<PortTally> Ports() {
  PortTally byId;
  byId.port = kById;
  byId.board = 12;
  byId.phase = QStringLiteral("main");
  byId.percent = 57;
  byId.ok = 11;
  byId.failed = 1;
  byId.lastFailure = QStringLiteral("Flash Erasing Error ! and a much longer explanation of what went wrong there");
  PortTally odd;
  odd.port = QStringLiteral("/dev/tty\nX\x1b[2J");
  odd.phase = QStringLiteral("waiting");
  return {byId, odd};
}

class AtWidth : public ::testing::TestWithParam<int> {};

TEST_P(AtWidth, LiveLinesKeepTheEndOfLongNamesAndFit) {
  const QStringList lines = cli::LiveLines(Ports(), GetParam());
  ASSERT_EQ(lines.size(), 2);
  for (const QString& line : lines) {
    EXPECT_LT(line.size(), GetParam()) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QChar(0x1b))) << line.toStdString();
  }
  // Phase, percent and counts are never cut; the name keeps the part that tells ports apart.
  EXPECT_TRUE(lines[0].contains(QStringLiteral("port0  board  12  main         57%  ok  11  failed   1")))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("\\x0A"))) << lines[1].toStdString();
}

TEST_P(AtWidth, TheSummaryTableFitsWithOneRowPerPort) {
  const QString table = cli::SummaryTable(Ports(), GetParam());
  const QStringList rows = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 3) << table.toStdString();  // heading and two ports
  for (const QString& row : rows) EXPECT_LT(row.size(), GetParam()) << row.toStdString();
  EXPECT_TRUE(rows[1].contains(QStringLiteral("port0     11       1"))) << rows[1].toStdString();
  EXPECT_TRUE(rows[1].contains(QStringLiteral("Flash Erasing Error !"))) << rows[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Columns, AtWidth, ::testing::Values(80, 100, 132));

TEST(AtWidth, AWideTerminalShowsNamesWhole) {
  EXPECT_TRUE(cli::LiveLines(Ports(), 200)[0].startsWith(kById + QStringLiteral("  board")));
}

}  // namespace
