// morvex-cli when the production record cannot take a row: another program
// holds it locked, it is moved or deleted while the station runs. No row is
// lost: it is written later, or it goes to a row file beside the record that
// --report reads, and the command exits with 5 naming the port and board.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <ostream>
#include <utility>

#include "record/RecordReader.h"
#include "record/RecordWriter.h"
#include "record/Sqlite.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/StationBench.h"

namespace {

// A generous bound for every wait on the program, since a run includes real transfers.
constexpr int kRunMs = 120000;

// Parses each line of JSON output and keeps the objects whose "kind" matches, in output order. A
// line that is not a JSON object yields an empty object with no kind, so it is skipped.
std::vector<QJsonObject> Events(const QString& out, const char* kind) {
  std::vector<QJsonObject> events;
  for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
    if (e[QStringLiteral("kind")].toString() == QLatin1String(kind)) events.push_back(e);
  }
  return events;
}

// Finds row files that sit beside a record named boards.sqlite in the bench folder, by their
// file-name pattern.
QStringList RowFiles(const StationBench& bench) {
  QStringList files;
  for (const QString& name : QDir(bench.Path({})).entryList({QStringLiteral("boards.sqlite.unwritten-*.jsonl")}))
    files << bench.Path(name);
  return files;
}

// A writer lock on the record, as another program's long transaction holds it.
class RecordLock {
 public:
  explicit RecordLock(QString path) : m_path(std::move(path)) {}
  // Opens read-write without the create flag, so the record must already exist. BEGIN IMMEDIATE
  // takes SQLite's write lock at once and holds it until Release. The result says whether the lock
  // was taken.
  bool Take() {
    // Opened only now: the record may be made by the command line itself.
    m_db = std::make_unique<record::SqliteDb>(m_path.toStdString(), SQLITE_OPEN_READWRITE);
    m_db->SetBusyWait(10000, {});
    return m_db->Exec("BEGIN IMMEDIATE");
  }
  // ROLLBACK ends the transaction and so frees the lock. The result is false if Take never opened
  // the database.
  bool Release() { return m_db && m_db->Exec("ROLLBACK"); }

 private:
  QString m_path;
  std::unique_ptr<record::SqliteDb> m_db;
};

// One kind of trouble with the record, together with the outcome the run must show. That outcome
// covers the exit status, where the rows end up, the standard-error text, and the "record" field
// of each JSON result and each later record event.
struct TroubleCase {
  const char* name;
  int boards;
  enum Trouble { kLockThroughout, kLockUntilTheFirstResult, kMoveAfterTheFirstResult, kDeleteAfterTheFirstResult };
  Trouble trouble;
  int status;
  size_t rowsInRecord;   // in the record, wherever it was moved to
  size_t rowsInRowFile;
  const char* errorHas;
  std::vector<const char*> resultRecord;  // the "record" field of each result
  std::vector<const char*> laterRecord;   // the "record" field of each later record event
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class RowsTheRecordCannotTake : public ::testing::TestWithParam<TroubleCase> {};

TEST_P(RowsTheRecordCannotTake, AreKeptAndNamed) {
  const TroubleCase& c = GetParam();
  StationBench bench;
  // The twin serves exactly the number of boards the case runs.
  Twin& twin = bench.StartTwin(c.boards);
  ASSERT_TRUE(twin.Ready()) << twin.Output().toStdString();
  const QString recordFile = bench.RecordFile();
  const QString moved = bench.Path(QStringLiteral("moved.sqlite"));
  RecordLock lock(recordFile);

  CliProcess cli({QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--ogm"), bench.OgmImage(),
                  QStringLiteral("--boards"), QString::number(c.boards), QStringLiteral("--json"),
                  QStringLiteral("--record"), recordFile, QStringLiteral("--port"), twin.Link()},
                 bench.Env() << QStringLiteral("MORVEX_RECORD_GRACE_S=3"));
  ASSERT_TRUE(cli.Started());
  // The record is open once the port waits for its first board.
  ASSERT_TRUE(cli.WaitForOutput(QStringLiteral("\"phase\":\"waiting\""), kRunMs)) << cli.Err().toStdString();
  // A lock is taken only once the program has opened the record and is waiting for a board.
  const bool locking = c.trouble == TroubleCase::kLockThroughout || c.trouble == TroubleCase::kLockUntilTheFirstResult;
  if (locking) {
    ASSERT_TRUE(lock.Take());
  }
  // The trouble that starts or ends after the first result is applied only once that result has
  // been printed.
  ASSERT_TRUE(cli.WaitForOutput(QStringLiteral("\"kind\":\"result\""), kRunMs)) << cli.Err().toStdString();
  switch (c.trouble) {
    case TroubleCase::kLockThroughout: break;
    case TroubleCase::kLockUntilTheFirstResult: ASSERT_TRUE(lock.Release()); break;
    case TroubleCase::kMoveAfterTheFirstResult: ASSERT_TRUE(QFile::rename(recordFile, moved)); break;
    case TroubleCase::kDeleteAfterTheFirstResult: ASSERT_TRUE(QFile::remove(recordFile)); break;
  }
  const int status = cli.Finish(kRunMs);
  // The whole-run lock is released only after the program has ended, so it covers every attempt to
  // write.
  if (c.trouble == TroubleCase::kLockThroughout) lock.Release();
  EXPECT_EQ(status, c.status) << cli.Out().toStdString() << cli.Err().toStdString();
  EXPECT_TRUE(cli.Err().contains(QString::fromLatin1(c.errorHas))) << cli.Err().toStdString();
  twin.Stop();

  std::vector<QString> results;
  for (const QJsonObject& e : Events(cli.Out(), "result")) results.push_back(e[QStringLiteral("record")].toString());
  std::vector<QString> later;
  for (const QJsonObject& e : Events(cli.Out(), "record")) later.push_back(e[QStringLiteral("record")].toString());
  EXPECT_EQ(results, std::vector<QString>(c.resultRecord.begin(), c.resultRecord.end())) << cli.Out().toStdString();
  EXPECT_EQ(later, std::vector<QString>(c.laterRecord.begin(), c.laterRecord.end())) << cli.Out().toStdString();

  // After a move, the rows written before it are read from the new file. After a delete, the path
  // holds no record, so a read error there is expected and no rows can be found.
  const QString where = c.trouble == TroubleCase::kMoveAfterTheFirstResult ? moved : recordFile;
  const record::RecordContents record = record::ReadRecord(where.toStdString());
  if (c.trouble != TroubleCase::kDeleteAfterTheFirstResult) {
    EXPECT_TRUE(record.error.empty()) << record.error;
  }
  EXPECT_EQ(record.rows.size(), c.rowsInRecord);

  const QStringList rowFiles = RowFiles(bench);
  // When no row is expected outside the record, no row file may exist either.
  if (c.rowsInRowFile == 0) {
    EXPECT_TRUE(rowFiles.isEmpty()) << rowFiles.join(QLatin1Char(' ')).toStdString();
    return;
  }
  ASSERT_EQ(rowFiles.size(), 1);
  // Every row there is named on standard error by its port and board.
  for (size_t board = c.boards - c.rowsInRowFile + 1; board <= static_cast<size_t>(c.boards); ++board) {
    EXPECT_TRUE(cli.Err().contains(QStringLiteral("[%1] board %2").arg(twin.Link()).arg(board)))
        << cli.Err().toStdString();
  }
  EXPECT_TRUE(cli.Err().contains(rowFiles[0])) << cli.Err().toStdString();
  // --report must read the row file on its own and count its rows at the start of its output.
  const CliResult report = RunCli({QStringLiteral("--report"), rowFiles[0]}, bench.Env());
  EXPECT_EQ(report.status, 0) << report.err.toStdString();
  EXPECT_TRUE(report.out.startsWith(QStringLiteral("%1 board").arg(c.rowsInRowFile))) << report.out.toStdString();
}

// A lock for the whole run leaves the row pending and then sends it to the row file, with status
// 5. A lock lifted after the result lets the row be written later, with status 0. After a move or
// delete, rows go to the row file with status 5. Moving keeps the first row in the moved file,
// while deleting sends every row of the run to the row file.
const TroubleCase kTroubles[] = {
    {"LockedForTheWholeRunFiveAndARowFile", 1, TroubleCase::kLockThroughout, 5, 0, 1, "database is locked",
     {"pending"}, {"fallback"}},
    {"LockedUntilTheBoardEndedWrittenLater", 1, TroubleCase::kLockUntilTheFirstResult, 0, 1, 0,
     "kept and tried again", {"pending"}, {"written"}},
    {"MovedTheRowsBeforeStayInTheMovedFile", 2, TroubleCase::kMoveAfterTheFirstResult, 5, 1, 1, "moved",
     {"written", "pending"}, {"fallback"}},
    {"DeletedEveryRowOfTheRunGoesToTheRowFile", 2, TroubleCase::kDeleteAfterTheFirstResult, 5, 0, 2, "deleted",
     {"written", "pending"}, {"fallback", "fallback"}},
};

INSTANTIATE_TEST_SUITE_P(Station, RowsTheRecordCannotTake, ::testing::ValuesIn(kTroubles),
                         [](const auto& info) { return std::string(info.param.name); });

// The record is made first, with a writer that is dropped at once, because RecordLock opens
// without creating the file. Interrupting while the lock blocks the start must end the run with
// 130 and "interrupted", and never reach a "database is locked" failure. Nothing may be sent to
// the line.
TEST(RecordAtStart, CtrlCWhileAnotherProgramHoldsTheRecordEndsAtOnce) {
  StationBench bench;
  SilentLine line;
  {
    std::string error;
    ASSERT_NE(record::RecordWriter::Open(bench.RecordFile().toStdString(), &error), nullptr) << error;
  }
  RecordLock lock(bench.RecordFile());
  ASSERT_TRUE(lock.Take());
  CliProcess cli({QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--record"), bench.RecordFile(),
                  QStringLiteral("--port"), line.Port()},
                 bench.Env());
  ASSERT_TRUE(cli.WaitForError(QStringLiteral("is locked by another program"), kRunMs)) << cli.Err().toStdString();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(kRunMs), 130) << cli.Err().toStdString();
  EXPECT_TRUE(cli.Err().contains(QStringLiteral("interrupted"))) << cli.Err().toStdString();
  EXPECT_FALSE(cli.Err().contains(QStringLiteral("database is locked"))) << cli.Err().toStdString();
  EXPECT_TRUE(line.Received().isEmpty());
}

}  // namespace
