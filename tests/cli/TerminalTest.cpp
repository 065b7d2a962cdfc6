// morvex-cli on an operator's terminal: one live line per port, redrawn in
// place at most ten times a second, each board's result above the lines, and
// the summary table at the end.
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "tests/cli/CliProcess.h"
#include "tests/cli/StationBench.h"

namespace {

TEST(Terminal, LiveLinesPerPortResultsAboveThemAndTheSummary) {
  StationBench bench;
  Twin& first = bench.StartTwin(1);
  Twin& second = bench.StartTwin(1);
  ASSERT_TRUE(first.Ready() && second.Ready());
  const auto t0 = std::chrono::steady_clock::now();
  CliProcess cli({QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--ogm"), bench.OgmImage(),
                  QStringLiteral("--no-record"), QStringLiteral("--port"), first.Link(), QStringLiteral("--port"),
                  second.Link()},
                 bench.Env(), true);
  ASSERT_EQ(cli.Finish(120000), 0) << cli.Err().toStdString();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const QString screen = cli.Out();

  // The status lines stay in the live line; only the results scroll.
  EXPECT_FALSE(screen.contains(QStringLiteral("Target Detected"))) << screen.toStdString();
  for (const Twin* twin : {&first, &second})
    EXPECT_TRUE(screen.contains(QLatin1Char('[') + twin->Link() + QStringLiteral("] board 1: ok (")))
        << screen.toStdString();

  // Every redraw goes up over the two lines and clears below.
  const QString erase = QStringLiteral("\x1b[2A\r\x1b[J");
  const int erases = static_cast<int>(screen.count(erase));
  const int results = 2;
  EXPECT_GE(erases, 3) << screen.toStdString();
  // Ten redraws a second, plus one for each result line and the final state.
  EXPECT_LE(erases, static_cast<int>(seconds * 10) + 1 + results + 1) << erases << " in " << seconds << " s";

  // A live line during the transfer, and both ports done at the end.
  static const QRegularExpression transfer(QStringLiteral("board +1  (main|ogm) +\\d+%  ok +0  failed +0"));
  EXPECT_TRUE(transfer.match(screen).hasMatch()) << screen.toStdString();
  const QString lastBlock = screen.mid(screen.lastIndexOf(erase) + erase.size());
  for (const Twin* twin : {&first, &second}) {
    const QRegularExpression done(QRegularExpression::escape(twin->Link()) +
                                  QStringLiteral(" *  board +1  done +ok +1  failed +0\\n"));
    EXPECT_TRUE(done.match(lastBlock).hasMatch()) << lastBlock.toStdString();
  }
  static const QRegularExpression summaryRow(QStringLiteral("\\n\\S+ +1 +0 +\\d+\\.\\d  done +-"));
  EXPECT_TRUE(lastBlock.contains(QStringLiteral("Port")) && lastBlock.contains(QStringLiteral("Last failure")));
  int rows = 0;
  for (QRegularExpressionMatchIterator it = summaryRow.globalMatch(lastBlock); it.hasNext(); it.next()) ++rows;
  EXPECT_EQ(rows, 2) << lastBlock.toStdString();
}

TEST(Terminal, AResizedTerminalGetsItsLiveLinesDrawnAnewWithNothingLeftOver) {
  StationBench bench;
  SilentLine line;
  // A long name, as /dev/serial/by-id gives them: its live line is far wider than the new width.
  const QString port = bench.Path(QStringLiteral("usb-FTDI_FT232R_USB_UART_A1234567-if00-port0-on-the-left-rack"));
  ASSERT_TRUE(QFile::link(line.Port(), port));
  CliProcess cli({QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--no-record"), QStringLiteral("--port"),
                  port},
                 bench.Env(), true);
  ASSERT_TRUE(cli.WaitForOutput(QStringLiteral("waiting"), 60000)) << cli.Err().toStdString();
  // Nothing changes while the port waits: only the signal draws the line again.
  const int before = static_cast<int>(cli.Out().size());
  const QString drawn = cli.Out().section(QLatin1Char('\n'), -2, -2);  // the live line as last drawn
  ASSERT_GT(drawn.size(), 100) << drawn.toStdString();
  cli.Resize(60);
  cli.Signal(SIGWINCH);
  // The line wrapped onto ceil(length / 60) rows: the erase goes up over all of them.
  const QString erase = QStringLiteral("\x1b[%1A\r\x1b[J").arg((drawn.size() + 59) / 60);
  EXPECT_TRUE(cli.WaitForOutput(erase, 20000)) << cli.Out().mid(before).toStdString();
  const QString after = cli.Out().mid(before);
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(60000), 130);
  // The line drawn anew fits the new width.
  const int at = static_cast<int>(after.indexOf(erase));
  ASSERT_GE(at, 0);
  const QString redrawn = after.mid(at + erase.size()).section(QLatin1Char('\n'), 0, 0);
  EXPECT_TRUE(redrawn.contains(QStringLiteral("waiting"))) << redrawn.toStdString();
  EXPECT_LT(redrawn.size(), 60) << redrawn.toStdString();
}

}  // namespace
