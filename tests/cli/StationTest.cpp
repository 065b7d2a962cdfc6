// morvex-cli against board twins, with no display: a gang of four ports, every
// exit status, and the JSON events parsed line by line.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <map>
#include <ostream>
#include <set>

#include "record/RecordReader.h"
#include "record/Report.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/StationBench.h"

namespace {

constexpr int kRunMs = 120000;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How many boards the twin's own verification passed (both images, as the bench's twins check both).
int VerifiedBoards(const QString& twinOutput) {
  static const QRegularExpression verified(QStringLiteral("^board \\d+: indicator 0x01; main ok .*; ogm ok "),
                                           QRegularExpression::MultilineOption);
  int boards = 0;
  for (QRegularExpressionMatchIterator it = verified.globalMatch(twinOutput); it.hasNext(); it.next()) ++boards;
  return boards;
}

QString Hex(uint32_t value) { return QString::asprintf("0x%08X", value); }

QStringList ImageArgs(const StationBench& bench) {
  return {QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--ogm"), bench.OgmImage()};
}

// ---- four ports at once ----

TEST(Gang, FourPortsTwoBoardsEachAreVerifiedRecordedAndReported) {
  StationBench bench;
  std::vector<Twin*> twins;
  QStringList args = ImageArgs(bench) << QStringLiteral("--boards") << QStringLiteral("2") << QStringLiteral("--record")
                                      << bench.RecordFile();
  for (int i = 0; i < 4; ++i) {
    Twin& twin = bench.StartTwin(2);
    ASSERT_TRUE(twin.Ready()) << twin.Output().toStdString();
    twins.push_back(&twin);
    args << QStringLiteral("--port") << twin.Link();
  }

  const auto t0 = std::chrono::steady_clock::now();
  const CliResult run = RunCli(args, bench.Env(), kRunMs);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("gang: 8 boards (8 KiB main + 4 KiB OGM) on 4 ports in %.1f s\n", seconds);
  ::testing::Test::RecordProperty("gang_seconds", QString::number(seconds, 'f', 1).toStdString());
  EXPECT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();

  for (Twin* twin : twins) {
    EXPECT_EQ(twin->Finish(20000), 0) << twin->Output().toStdString();
    EXPECT_EQ(VerifiedBoards(twin->Output()), 2) << twin->Output().toStdString();
  }

  // The record: eight ok rows, two per port, with what each board got.
  const record::RecordContents record = record::ReadRecord(bench.RecordFile().toStdString());
  ASSERT_TRUE(record.error.empty()) << record.error;
  ASSERT_EQ(record.rows.size(), 8u);
  std::map<std::string, int> perPort;
  const uint32_t mainSum = ImageChecksum(ReadAll(bench.MainImage()));
  const uint32_t ogmSum = ImageChecksum(ReadAll(bench.OgmImage()));
  for (const record::BoardRow& row : record.rows) {
    EXPECT_EQ(row.result, "ok");
    EXPECT_TRUE(row.verified);
    ++perPort[row.port];
    EXPECT_EQ(row.mode, "Binary + Ogm");
    ASSERT_TRUE(row.main && row.ogm);
    EXPECT_EQ(row.main->name, "stationK47.axf");
    EXPECT_EQ(row.main->size, 8 * 1024);
    EXPECT_EQ(row.main->checksum, mainSum);
    EXPECT_EQ(row.ogm->name, "stationK47.ogm");
    EXPECT_EQ(row.ogm->checksum, ogmSum);
    EXPECT_FALSE(row.host.empty());
    EXPECT_GT(row.totalSeconds, 0.0);
  }
  for (Twin* twin : twins) EXPECT_EQ(perPort[twin->Link().toStdString()], 2) << twin->Link().toStdString();

  // --report FILE adds them up: per port and in total, ok (verified),
  // unverified, failed, boards per hour over the span, median and 90th
  // percentile of the board times.
  const CliResult report = RunCli({QStringLiteral("--report"), bench.RecordFile()}, bench.Env());
  ASSERT_EQ(report.status, 0) << report.err.toStdString();
  std::map<QString, QStringList> lines;
  for (const QString& line : report.out.split(QLatin1Char('\n'))) {
    const QStringList cells = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (cells.size() == 7 && !lines.count(cells[0])) lines[cells[0]] = cells;
  }
  std::vector<double> totals;
  for (const record::BoardRow& row : record.rows) totals.push_back(row.totalSeconds);
  record::Clock::time_point first = record.rows.front().start;
  record::Clock::time_point last = record.rows.front().end;
  for (const record::BoardRow& row : record.rows) {
    first = std::min(first, row.start);
    last = std::max(last, row.end);
  }
  const double span = std::chrono::duration<double>(last - first).count();
  const QStringList total = lines[QStringLiteral("Total")];
  ASSERT_EQ(total.size(), 7) << report.out.toStdString();
  EXPECT_EQ(total[1], QStringLiteral("8"));
  EXPECT_EQ(total[2], QStringLiteral("0"));
  EXPECT_EQ(total[3], QStringLiteral("0"));
  EXPECT_EQ(total[5], QString::number(*record::Percentile(totals, 0.5), 'f', 1));
  EXPECT_EQ(total[6], QString::number(*record::Percentile(totals, 0.9), 'f', 1));
  EXPECT_NEAR(total[4].toDouble(), 8 / (span / 3600.0), 0.01 * 8 / (span / 3600.0)) << report.out.toStdString();
  for (Twin* twin : twins) {
    const QStringList port = lines[twin->Link()];
    ASSERT_EQ(port.size(), 7) << report.out.toStdString();
    EXPECT_EQ(port[1], QStringLiteral("2"));
    EXPECT_EQ(port[2], QStringLiteral("0"));
    EXPECT_EQ(port[3], QStringLiteral("0"));
  }
}

// ---- every exit status ----

struct TwinPlan {
  int boards;
  const char* fault;  // --fault for the twin; empty: a good board
  int verified;       // boards its own verification passes
};

struct ExitCase {
  const char* name;
  std::vector<TwinPlan> twins;  // one port per twin
  enum Line { kNoLine, kLine, kLineProbed };
  Line silentLine;              // a port where no board ever answers; probed: long enough to be polled
  bool missingPort;             // and a port whose device does not exist
  QStringList extra;            // more options
  const char* interruptAfter;   // SIGINT once the output holds this
  int status;
  size_t okRows;
  size_t failedRows;
  const char* outputHas;        // in the summary, or in the error output
  const char* ogmImage = nullptr;  // a file of the bench instead of the bench's OGM image
  int signal = SIGINT;             // sent once the output holds interruptAfter
  int verifiedRows = -1;           // rows whose flash was read back; -1: every ok row
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatusTable : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatusTable, TellsHowTheRunEnded) {
  const ExitCase& c = GetParam();
  StationBench bench;
  SilentLine line;
  QStringList args = ImageArgs(bench) << QStringLiteral("--record") << bench.RecordFile();
  if (c.ogmImage != nullptr) args[3] = bench.Path(QString::fromLatin1(c.ogmImage));
  args += c.extra;
  std::vector<Twin*> twins;
  for (const TwinPlan& plan : c.twins) {
    QStringList extra;
    if (*plan.fault != '\0') extra << QStringLiteral("--fault") << QString::fromLatin1(plan.fault);
    Twin& twin = bench.StartTwin(plan.boards, extra);
    ASSERT_TRUE(twin.Ready()) << twin.Output().toStdString();
    twins.push_back(&twin);
    args << QStringLiteral("--port") << twin.Link();
  }
  if (c.silentLine != ExitCase::kNoLine) args << QStringLiteral("--port") << line.Port();
  if (c.missingPort) args << QStringLiteral("--port") << bench.Path(QStringLiteral("no-such-tty"));

  CliProcess cli(args, bench.Env());
  ASSERT_TRUE(cli.Started());
  if (c.interruptAfter != nullptr) {
    ASSERT_TRUE(cli.WaitForOutput(QString::fromLatin1(c.interruptAfter), kRunMs)) << cli.Out().toStdString();
    cli.Signal(c.signal);
  }
  EXPECT_EQ(cli.Finish(kRunMs), c.status) << cli.Out().toStdString() << cli.Err().toStdString();
  EXPECT_TRUE((cli.Out() + cli.Err()).contains(QString::fromLatin1(c.outputHas)))
      << cli.Out().toStdString() << cli.Err().toStdString();

  for (size_t i = 0; i < twins.size(); ++i) {
    // The command line can end while a twin still runs the loader's last step:
    // a twin whose boards all pass ends by itself, the others are stopped.
    if (c.twins[i].verified == c.twins[i].boards) {
      EXPECT_EQ(twins[i]->Finish(20000), 0) << twins[i]->Output().toStdString();
    } else {
      twins[i]->Stop();
    }
    EXPECT_EQ(VerifiedBoards(twins[i]->Output()), c.twins[i].verified) << twins[i]->Output().toStdString();
  }
  if (c.status == 2) {
    EXPECT_TRUE(line.Received().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(bench.RecordFile()));
    return;
  }
  // A line polled for longer than a detection period has seen the probes: an
  // empty line above means nothing was sent.
  if (c.silentLine == ExitCase::kLineProbed) {
    EXPECT_FALSE(line.Received().isEmpty());
  }
  const record::RecordContents record = record::ReadRecord(bench.RecordFile().toStdString());
  ASSERT_TRUE(record.error.empty()) << record.error;
  size_t ok = 0;
  int verified = 0;
  for (const record::BoardRow& row : record.rows) {
    ok += row.Ok() ? 1 : 0;
    verified += row.verified ? 1 : 0;
  }
  EXPECT_EQ(ok, c.okRows);
  EXPECT_EQ(verified, c.verifiedRows >= 0 ? c.verifiedRows : static_cast<int>(c.okRows));
  EXPECT_EQ(record.rows.size() - ok, c.failedRows);
}

const ExitCase kExitCases[] = {
    {"ZeroEveryBoardVerified", {{1, "", 1}}, ExitCase::kNoLine, false, {}, nullptr, 0, 1, 0, "done"},
    {"OneABoardFailedTheOtherPortsWentOn",
     {{1, "", 1}, {1, "erase-fail=0:3", 0}, {1, "", 1}}, ExitCase::kNoLine, false, {}, nullptr, 1, 2, 1,
     "Flash Erasing Error !"},
    {"TwoBadInputNothingSent", {}, ExitCase::kLine, false, {}, nullptr, 2, 0, 0, "OGM File Open Error !!",
     "missing.ogm"},
    {"ThreePortCouldNotBeOpenedTheOtherWentOn", {{1, "", 1}}, ExitCase::kNoLine, true, {}, nullptr, 3, 1, 0, "port failed"},
    {"FourNoBoardWithinTheTimeout", {}, ExitCase::kLine, false, {QStringLiteral("--timeout"), QStringLiteral("1")}, nullptr, 4, 0,
     0, "timeout"},
    {"FourAfterPollingTheLineUntilTheTimeout", {}, ExitCase::kLineProbed, false, {QStringLiteral("--timeout"), QStringLiteral("2.5")},
     nullptr, 4, 0, 0, "no board answered for 2.5 s"},
    {"InterruptedWhileWaitingFinishedBoardsRecorded", {{2, "boot-silent@2", 1}}, ExitCase::kNoLine, false,
     {QStringLiteral("--boards"), QStringLiteral("0")}, "Downloading operation finished.", 130, 1, 0, "interrupted"},
    // 4 is kept for "no board came": boards programmed until the timeout are a station's work done.
    {"ZeroWhenTheTimeoutEndsAfterBoardsWereProgrammed", {{3, "boot-silent@3", 2}}, ExitCase::kNoLine, false,
     // Generous: the first board must come within it on a busy machine too.
     {QStringLiteral("--boards"), QStringLiteral("0"), QStringLiteral("--timeout"), QStringLiteral("6")}, nullptr, 0,
     2, 0, "timeout"},
    // The terminal closed or the ssh link dropped: the finished board is recorded and the summary printed.
    {"HangUpEndsTheRunAsTerminateDoes", {{2, "boot-silent@2", 1}}, ExitCase::kNoLine, false,
     {QStringLiteral("--boards"), QStringLiteral("0")}, "Downloading operation finished.", 130, 1, 0, "interrupted",
     nullptr, SIGHUP},
    // Without "Check Checksum" a flash write that failed goes unseen: the board
    // ends ok, and everything says it was never verified.
    {"ZeroWithoutChecksumMeansProgrammedNotVerified", {{1, "program-fail=0:0x100", 0}}, ExitCase::kNoLine, false,
     {QStringLiteral("--no-checksum")}, nullptr, 0, 1, 0, "board 1: ok (not verified)", nullptr, SIGINT, 0},
};

INSTANTIATE_TEST_SUITE_P(Station, ExitStatusTable, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- without a terminal ----

TEST(Pipe, ProgressLinesEveryTenPercentPerPhase) {
  StationBench bench;
  // 64 KiB: enough frames for the main phase to pass every tenth.
  const QString main = bench.WriteImage(QStringLiteral("largeK47.axf"), 64 * 1024, 9);
  Twin& twin = bench.StartTwin(1, {QStringLiteral("--verify-main"), main});
  ASSERT_TRUE(twin.Ready());
  const CliResult run = RunCli({QStringLiteral("--main"), main, QStringLiteral("--no-record"), QStringLiteral("--port"),
                                twin.Link()},
                               bench.Env(), kRunMs);
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  twin.Stop();
  const QRegularExpression progress(QLatin1Char('^') + QRegularExpression::escape(QLatin1Char('[') + twin.Link()) +
                                        QStringLiteral("\\] (loader|erase|main|ogm) (\\d+)%$"),
                                    QRegularExpression::MultilineOption);
  std::map<QString, std::vector<int>> shown;
  for (QRegularExpressionMatchIterator it = progress.globalMatch(run.out); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    shown[m.captured(1)].push_back(m.captured(2).toInt());
  }
  ASSERT_TRUE(shown.count(QStringLiteral("main"))) << run.out.toStdString();
  const std::vector<int>& main_ = shown[QStringLiteral("main")];
  // Each line a new tenth (or 10 s later), rising, at most one per tenth.
  EXPECT_GE(main_.size(), 5u) << run.out.toStdString();
  EXPECT_LE(main_.size(), 10u) << run.out.toStdString();
  for (size_t i = 1; i < main_.size(); ++i) EXPECT_GT(main_[i] / 10, main_[i - 1] / 10) << run.out.toStdString();
}

// ---- --json ----

TEST(Json, EveryLineIsAnEventWithItsFields) {
  StationBench bench;
  Twin& twin = bench.StartTwin(2);
  ASSERT_TRUE(twin.Ready());
  const CliResult run = RunCli(ImageArgs(bench) << QStringLiteral("--boards") << QStringLiteral("2")
                                                << QStringLiteral("--json") << QStringLiteral("--no-record")
                                                << QStringLiteral("--port") << twin.Link(),
                               bench.Env(), kRunMs);
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(twin.Finish(20000), 0);

  const std::set<QString> kinds = {QStringLiteral("status"), QStringLiteral("warning"), QStringLiteral("progress"),
                                   QStringLiteral("result"), QStringLiteral("summary")};
  const std::set<QString> phases = {QStringLiteral("waiting"), QStringLiteral("detected"), QStringLiteral("loader"),
                                    QStringLiteral("erase"),   QStringLiteral("main"),     QStringLiteral("ogm"),
                                    QStringLiteral("checksum"), QStringLiteral("verified")};
  const QByteArray mainImage = ReadAll(bench.MainImage());
  const QByteArray ogmImage = ReadAll(bench.OgmImage());
  QStringList lines = run.out.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.takeLast(), QString());  // every line ends
  std::map<QString, int> count;
  std::vector<int> resultBoards;
  std::set<QString> phasesSeen;
  QStringList statusLines;
  int board = 1;
  QJsonObject summary;
  for (const QString& line : lines) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    ASSERT_TRUE(doc.isObject()) << line.toStdString();
    const QJsonObject e = doc.object();
    const QDateTime time = QDateTime::fromString(e[QStringLiteral("time")].toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(time.isValid() && time.timeSpec() == Qt::UTC) << line.toStdString();
    EXPECT_TRUE(e[QStringLiteral("time")].toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(e[QStringLiteral("port")].toString(), twin.Link());
    const QString kind = e[QStringLiteral("kind")].toString();
    ASSERT_TRUE(kinds.count(kind)) << line.toStdString();
    ++count[kind];
    // Boards are numbered from 1 and never go back.
    EXPECT_GE(e[QStringLiteral("board")].toInt(), board) << line.toStdString();
    board = e[QStringLiteral("board")].toInt();

    if (kind == QLatin1String("status") || kind == QLatin1String("warning")) {
      EXPECT_FALSE(e[QStringLiteral("text")].toString().isEmpty()) << line.toStdString();
      static const QRegularExpression seconds(QStringLiteral(" *\\d+\\.\\ds"));
      if (kind == QLatin1String("status")) statusLines << e[QStringLiteral("text")].toString().replace(seconds, QStringLiteral("#s"));
    } else if (kind == QLatin1String("progress")) {
      const QString phase = e[QStringLiteral("phase")].toString();
      EXPECT_TRUE(phases.count(phase)) << line.toStdString();
      phasesSeen.insert(phase);
      const int percent = e[QStringLiteral("percent")].toInt(-1);
      EXPECT_TRUE(percent >= 0 && percent <= 100) << line.toStdString();
    } else if (kind == QLatin1String("result")) {
      resultBoards.push_back(board);
      EXPECT_EQ(e[QStringLiteral("result")].toString(), QStringLiteral("ok"));
      EXPECT_TRUE(e[QStringLiteral("ok")].toBool());
      EXPECT_TRUE(e[QStringLiteral("verified")].isBool() && e[QStringLiteral("verified")].toBool()) << line.toStdString();
      EXPECT_EQ(e[QStringLiteral("record")].toString(), QStringLiteral("none"));  // --no-record
      EXPECT_EQ(e[QStringLiteral("mode")].toString(), QStringLiteral("Binary + Ogm"));
      EXPECT_EQ(QFileInfo(e[QStringLiteral("device")].toString()).canonicalFilePath(),
                QFileInfo(twin.Link()).canonicalFilePath());
      const QJsonObject main = e[QStringLiteral("main")].toObject();
      EXPECT_EQ(main[QStringLiteral("name")].toString(), QStringLiteral("stationK47.axf"));
      EXPECT_EQ(main[QStringLiteral("size")].toInt(), mainImage.size());
      EXPECT_EQ(main[QStringLiteral("checksum")].toString(), Hex(ImageChecksum(mainImage)));
      const QJsonObject ogm = e[QStringLiteral("ogm")].toObject();
      EXPECT_EQ(ogm[QStringLiteral("name")].toString(), QStringLiteral("stationK47.ogm"));
      EXPECT_EQ(ogm[QStringLiteral("size")].toInt(), ogmImage.size());
      EXPECT_EQ(ogm[QStringLiteral("checksum")].toString(), Hex(ImageChecksum(ogmImage)));
      const QJsonObject s = e[QStringLiteral("seconds")].toObject();
      double phaseSum = 0;
      for (const char* p : {"loader", "erase", "transfer", "checksum"}) {
        EXPECT_GE(s[QLatin1String(p)].toDouble(-1), 0.0) << p;
        phaseSum += s[QLatin1String(p)].toDouble();
      }
      EXPECT_GT(s[QStringLiteral("transfer")].toDouble(), 0.0);
      EXPECT_LE(phaseSum, s[QStringLiteral("total")].toDouble() + 0.01);
      const QDateTime start = QDateTime::fromString(e[QStringLiteral("start")].toString(), Qt::ISODateWithMs);
      const QDateTime end = QDateTime::fromString(e[QStringLiteral("end")].toString(), Qt::ISODateWithMs);
      EXPECT_TRUE(start.isValid() && end.isValid() && start <= end) << line.toStdString();
    } else {
      summary = e;
    }
  }
  EXPECT_EQ(count[QStringLiteral("summary")], 1);
  EXPECT_EQ(lines.last(), QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)));
  EXPECT_EQ(resultBoards, (std::vector<int>{1, 2}));
  // The status lines are the window's, board after board (times masked).
  QStringList board1 = {QStringLiteral("Target Detected !!!"), QStringLiteral("Downloading Loader. Done (#s)")};
  for (const bool ogm : {true, false}) {
    const QByteArray& image = ogm ? ogmImage : mainImage;
    board1 << QStringLiteral("SHARP(LRS1806-Bank%1) Flash memory Detected").arg(ogm ? 1 : 0)
           << QStringLiteral("Erasing Flash. Done (#s)")
           << QStringLiteral("%1 File Name : stationK47.%2 (Size    %3 KB)")
                  .arg(ogm ? QStringLiteral("Ogm") : QStringLiteral("Main"), ogm ? QStringLiteral("ogm") : QStringLiteral("axf"))
                  .arg(image.size() / 1024)
           << QStringLiteral("Downloading File finished (#s)")
           << QStringLiteral("Sent checksum : ") + Hex(ImageChecksum(image))
           << QStringLiteral("Received checksum : ") + Hex(ImageChecksum(image))
           << QStringLiteral("Final Checksum Comparison finished (#s)");
  }
  board1 << QStringLiteral("Total Elapsed Time :#s") << QString(41, QLatin1Char('='))
         << QStringLiteral("Downloading operation finished.");
  EXPECT_EQ(statusLines, board1 + board1);
  // "Downloading operation finished." is the end of a good board, told by its
  // status line and result, never a warning.
  EXPECT_EQ(count[QStringLiteral("warning")], 0);
  for (const char* p : {"waiting", "detected", "loader", "erase", "main", "ogm", "checksum", "verified"})
    EXPECT_TRUE(phasesSeen.count(QLatin1String(p))) << p;
  EXPECT_EQ(summary[QStringLiteral("end")].toString(), QStringLiteral("done"));
  EXPECT_EQ(summary[QStringLiteral("ok")].toInt(), 2);
  EXPECT_EQ(summary[QStringLiteral("failed")].toInt(), 0);
  EXPECT_TRUE(summary[QStringLiteral("median_seconds")].isDouble());
  EXPECT_TRUE(summary[QStringLiteral("last_failure")].isNull());
  EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

  // The session log has every status line too, marked with its port.
  const QString log = QString::fromUtf8(ReadAll(bench.Path(QStringLiteral("state/morvex/morvex.log"))));
  EXPECT_EQ(log.count(QLatin1Char('[') + twin.Link() + QStringLiteral("] Target Detected !!!")), 2) << log.toStdString();
  // Plus, once per session, whether the port ran in low-latency mode (a
  // pseudo-terminal has no such mode).
  const QString note = QLatin1Char('[') + twin.Link() + QStringLiteral("] ") + twin.Link() +
                       QStringLiteral(": low-latency mode off (the driver does not offer it)");
  EXPECT_EQ(log.count(note), 2) << log.toStdString();
  EXPECT_EQ(log.count(QLatin1Char('\n')), count[QStringLiteral("status")] + 2);
}

}  // namespace
