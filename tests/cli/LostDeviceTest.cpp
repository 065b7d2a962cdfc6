// morvex-cli when a port's device goes away: the board it was programming is
// recorded and summed up as lost with its device, and a station (--boards 0)
// waits for the device to come back and goes on with the next board.
#include <QStringList>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "record/RecordReader.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/StationBench.h"

namespace {

constexpr int kRunMs = 120000;
constexpr const char* kLostBoard = "Flash Writting Error !!; the device went away";

// Both images; the OGM image large enough that its transfer lasts a few seconds.
QStringList Args(StationBench& bench, const QString& ogm, const QString& boards) {
  return {QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--ogm"), ogm,
          QStringLiteral("--boards"), boards, QStringLiteral("--record"), bench.RecordFile()};
}

int VerifiedBoards(const QString& twinOutput) { return static_cast<int>(twinOutput.count(QStringLiteral("ogm ok"))); }

TEST(LostDevice, BoardLostWithItsDeviceSaysSoInTheRecordAndTheSummary) {
  StationBench bench;
  const QString ogm = bench.WriteImage(QStringLiteral("bigK47.ogm"), 64 * 1024, 5);
  Twin& twin = bench.StartTwinIn(QStringLiteral("twin"), 1, {QStringLiteral("--verify-ogm"), ogm});
  ASSERT_TRUE(twin.Ready()) << twin.Output().toStdString();
  CliProcess cli(Args(bench, ogm, QStringLiteral("1")) << QStringLiteral("--port") << twin.Link(), bench.Env());
  ASSERT_TRUE(cli.WaitForOutput(QStringLiteral("Ogm File Name"), kRunMs)) << cli.Out().toStdString();
  twin.Kill();
  EXPECT_EQ(cli.Finish(kRunMs), 1) << cli.Out().toStdString() << cli.Err().toStdString();

  // The status lines keep the step's own message; the device line follows it.
  const QString out = cli.Out();
  const QString prefix = QLatin1Char('[') + twin.Link() + QStringLiteral("] ");
  const qsizetype failure = out.indexOf(prefix + QStringLiteral("Flash Writting Error !!\n"));
  const qsizetype gone = out.indexOf(prefix + twin.Link() + QStringLiteral(": the device went away\n"));
  const qsizetype terminated = out.indexOf(prefix + QStringLiteral("Downloading Terminated\n"));
  ASSERT_GE(failure, 0) << out.toStdString();
  EXPECT_GT(gone, failure) << out.toStdString();
  EXPECT_GT(terminated, gone) << out.toStdString();
  // The board's result above the summary says why it was lost (the summary's
  // table keeps within 80 columns and may shorten its last failure).
  const qsizetype result = out.indexOf(prefix + QStringLiteral("board 1: failed: ") + QLatin1String(kLostBoard) + QLatin1Char('\n'));
  const qsizetype summary = out.indexOf(QStringLiteral("Last failure"));
  ASSERT_GE(result, 0) << out.toStdString();
  EXPECT_GT(summary, result) << out.toStdString();

  const record::RecordContents record = record::ReadRecord(bench.RecordFile().toStdString());
  ASSERT_TRUE(record.error.empty()) << record.error;
  ASSERT_EQ(record.rows.size(), 1u);
  EXPECT_EQ(record.rows[0].result, kLostBoard);
}

TEST(LostDevice, StationWaitsForItsDeviceToComeBackAndProgramsTheNextBoard) {
  StationBench bench;
  const QString ogm = bench.WriteImage(QStringLiteral("bigK47.ogm"), 64 * 1024, 5);
  const QStringList twinArgs = {QStringLiteral("--verify-ogm"), ogm};
  Twin& first = bench.StartTwinIn(QStringLiteral("twin"), 0, twinArgs);
  ASSERT_TRUE(first.Ready()) << first.Output().toStdString();
  // A second port that is never disturbed: its board goes on while the first waits.
  Twin& other = bench.StartTwinIn(QStringLiteral("other"), 0, twinArgs);
  ASSERT_TRUE(other.Ready()) << other.Output().toStdString();
  const QString link = first.Link();
  CliProcess cli(Args(bench, ogm, QStringLiteral("0")) << QStringLiteral("--port") << link << QStringLiteral("--port")
                                                       << other.Link(),
                 bench.Env());
  const QString prefix = QLatin1Char('[') + link + QStringLiteral("] ");
  ASSERT_TRUE(cli.WaitForOutput(prefix + QStringLiteral("Ogm File Name"), kRunMs)) << cli.Out().toStdString();
  first.Kill();
  ASSERT_TRUE(cli.WaitForOutput(prefix + link + QStringLiteral(": waiting for the device to come back"), kRunMs))
      << cli.Out().toStdString();

  // Plugged in again: a new board on the same path. The port takes it as its next board.
  Twin& back = bench.StartTwinIn(QStringLiteral("twin"), 1, twinArgs);
  ASSERT_TRUE(back.Ready()) << back.Output().toStdString();
  ASSERT_EQ(back.Link(), link);
  ASSERT_TRUE(cli.WaitForOutput(prefix + QStringLiteral("Downloading operation finished."), kRunMs))
      << cli.Out().toStdString();
  EXPECT_EQ(back.Finish(20000), 0) << back.Output().toStdString();
  EXPECT_EQ(VerifiedBoards(back.Output()), 1);
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(kRunMs), 130) << cli.Out().toStdString() << cli.Err().toStdString();
  EXPECT_TRUE(cli.Out().contains(prefix + link + QStringLiteral(": the device is back"))) << cli.Out().toStdString();
  EXPECT_FALSE(cli.Out().contains(QStringLiteral("port failed"))) << cli.Out().toStdString();
  other.Stop();
  EXPECT_GE(VerifiedBoards(other.Output()), 1) << other.Output().toStdString();

  const record::RecordContents record = record::ReadRecord(bench.RecordFile().toStdString());
  ASSERT_TRUE(record.error.empty()) << record.error;
  int lost = 0, ok = 0;
  for (const record::BoardRow& row : record.rows) {
    if (row.port != link.toStdString()) continue;
    lost += row.result == kLostBoard ? 1 : 0;
    ok += row.Ok() ? 1 : 0;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(ok, 1);
}

TEST(LostDevice, InterruptEndsTheWaitForADeviceAtOnce) {
  StationBench bench;
  Twin& twin = bench.StartTwinIn(QStringLiteral("twin"), 1);
  ASSERT_TRUE(twin.Ready()) << twin.Output().toStdString();
  const QString link = twin.Link();
  // The twin's one board done, it ends and takes its link away: the device is gone.
  CliProcess cli({QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--ogm"), bench.OgmImage(),
                  QStringLiteral("--boards"), QStringLiteral("0"), QStringLiteral("--no-record"), QStringLiteral("--port"),
                  link},
                 bench.Env());
  ASSERT_TRUE(cli.WaitForOutput(link + QStringLiteral(": waiting for the device to come back"), kRunMs))
      << cli.Out().toStdString();
  const auto signalled = std::chrono::steady_clock::now();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(kRunMs), 130) << cli.Out().toStdString() << cli.Err().toStdString();
  // Not left waiting for a device that will never come (generous: the machine may be busy).
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20));
  EXPECT_TRUE(cli.Out().contains(QStringLiteral("interrupted"))) << cli.Out().toStdString();
  EXPECT_EQ(twin.Finish(20000), 0) << twin.Output().toStdString();
}

}  // namespace
