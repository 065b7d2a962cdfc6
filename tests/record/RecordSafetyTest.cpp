// The record under trouble: an older layout, another program's database, a
// disk that fills while the record is made, a record moved or deleted under a
// running writer, and waits for another program's lock that must end early.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "record/RecordFile.h"
#include "record/RecordReader.h"
#include "record/RecordWriter.h"
#include "record/Schema.h"
#include "record/Sqlite.h"
#include "tests/record/RecordFixtures.h"

namespace record::test {
namespace {

// The whole file as raw bytes, used to prove a file was left unchanged.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string QueryText(const std::string& path, const char* sql) {
  // Opened read-only so querying never changes the file under test.
  SqliteDb db(path, SQLITE_OPEN_READONLY);
  SqliteStatement query(db, sql);
  // Gives the first column of the first row, or the database's error in parentheses so a failure
  // shows up in the compared text.
  return query.Ok() && query.Step() == SQLITE_ROW ? query.Text(0) : "(" + db.Error() + ")";
}

// A record as the first released layout made it: no verified column.
void WriteLayoutOneRecord(const std::string& path) {
  SqliteDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db.Exec(R"sql(
    PRAGMA journal_mode = WAL;
    CREATE TABLE boards (
      id INTEGER PRIMARY KEY, start_utc TEXT NOT NULL, end_utc TEXT NOT NULL, start_ms INTEGER NOT NULL,
      end_ms INTEGER NOT NULL, host TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL,
      mode TEXT NOT NULL CHECK (mode IN ('Binary + Ogm', 'Binary Only', 'Ogm Only')),
      main_name TEXT, main_size INTEGER, main_checksum INTEGER, ogm_name TEXT, ogm_size INTEGER,
      ogm_checksum INTEGER, result TEXT NOT NULL, loader_s REAL NOT NULL, erase_s REAL NOT NULL,
      transfer_s REAL NOT NULL, checksum_s REAL NOT NULL, total_s REAL NOT NULL);
    CREATE INDEX boards_by_start ON boards (start_ms);
    CREATE INDEX boards_by_port ON boards (port, start_ms);
    INSERT INTO boards VALUES (1, '2025-03-01T08:00:00.000Z', '2025-03-01T08:10:00.000Z', 1740816000000,
      1740816600000, 'bench-1', 'COM1', '/dev/ttyUSB0', 'Binary Only', 'a.axf', 16, 1, NULL, NULL, NULL,
      'ok', 1, 2, 3, 4, 600);
    INSERT INTO boards VALUES (2, '2025-03-01T08:20:00.000Z', '2025-03-01T08:30:00.000Z', 1740817200000,
      1740817800000, 'bench-1', 'COM1', '/dev/ttyUSB0', 'Binary Only', 'a.axf', 16, 1, NULL, NULL, NULL,
      'Flash Erasing Error !', 1, 2, 0, 0, 600);
    PRAGMA application_id = 1297241688;
    PRAGMA user_version = 1;
  )sql")) << db.Error();
}

TEST(RecordLayout, ALayoutOneRecordIsReadAsItIsAndGainsTheVerifiedColumnOnTheNextBoard) {
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  WriteLayoutOneRecord(path);
  // An ASSERT inside the helper only ends the helper, so the test has to check for a fatal failure
  // itself.
  if (HasFatalFailure()) return;

  // Read without changing it: its ok rows keep the meaning reports gave them.
  const RecordContents before = ReadRecord(path);
  ASSERT_EQ(before.error, "");
  ASSERT_EQ(before.rows.size(), 2u);
  // A layout-one row with result ok and no verified value counts as verified; the failed row does
  // not.
  EXPECT_TRUE(before.rows[0].verified);
  EXPECT_FALSE(before.rows[1].verified);
  // Reading leaves the layout version at 1.
  EXPECT_EQ(QueryText(path, "PRAGMA user_version"), "1");
  const RecordSummary summary = ReadReport(path);
  ASSERT_EQ(summary.error, "");
  EXPECT_EQ(summary.report.total.ok, 1);
  EXPECT_EQ(summary.report.total.unverified, 0);
  EXPECT_EQ(summary.report.total.failed, 1);

  std::string error;
  auto writer = RecordWriter::Open(path, &error);
  ASSERT_NE(writer, nullptr) << error;
  BoardRow unverified = Board("COM2", 3600, 600, kResultOk);
  unverified.verified = false;
  EXPECT_EQ(writer->Append(unverified), "");
  writer.reset();

  // Appending through a writer upgrades the layout: the version becomes the current one, the old
  // rows get NULL in the new column and the new row stores 0.
  EXPECT_EQ(QueryText(path, "PRAGMA user_version"), std::to_string(SchemaVersion()));
  EXPECT_EQ(QueryText(path, "SELECT group_concat(quote(verified)) FROM boards"), "NULL,NULL,0");
  const RecordContents after = ReadRecord(path);
  ASSERT_EQ(after.error, "");
  ASSERT_EQ(after.rows.size(), 3u);
  // The old ok row still reads as verified after the upgrade, and the new row reads back equal to
  // what was appended.
  EXPECT_TRUE(after.rows[0].verified);
  EXPECT_EQ(after.rows[2], unverified);
}

TEST(RecordReader, LeavesOutARowWhoseTimeIsOutOfRangeAndSaysSo) {
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  {
    std::string error;
    auto writer = RecordWriter::Open(path, &error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_EQ(writer->Append(Board("COM1", 0, 600, kResultOk)), "");
    ASSERT_EQ(writer->Append(Board("COM1", 700, 600, kResultOk)), "");
  }
  {
    SqliteDb db(path, SQLITE_OPEN_READWRITE);
    // 9000000000000000000 still fits a 64-bit integer, so SQLite stores it, yet it lies outside
    // the times the reader accepts.
    ASSERT_TRUE(db.Exec("UPDATE boards SET start_ms = 9000000000000000000 WHERE id = 2")) << db.Error();
  }
  const RecordContents contents = ReadRecord(path);
  // The bad row is dropped and counted instead of failing the whole read.
  EXPECT_EQ(contents.error, "");
  EXPECT_EQ(contents.rows.size(), 1u);
  EXPECT_EQ(contents.outOfRange, 1);
}

TEST(RecordWriter, RefusesAnotherProgramsDatabaseWithoutChangingAByte) {
  ScratchFolder folder;
  const std::string path = folder.Path("invoices.sqlite");
  {
    SqliteDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.Exec("CREATE TABLE invoices (id INTEGER PRIMARY KEY, amount REAL);"
                        "INSERT INTO invoices (amount) VALUES (12.5)"));
  }
  const std::string original = Bytes(path);
  std::string error;
  EXPECT_EQ(RecordWriter::Open(path, &error), nullptr);
  EXPECT_NE(error.find("not a Morvex production record"), std::string::npos) << error;
  // Byte-for-byte equality shows Open wrote nothing; the journal mode still being delete and no
  // -wal file show it never switched the file to WAL.
  EXPECT_EQ(Bytes(path), original);
  EXPECT_EQ(QueryText(path, "PRAGMA journal_mode"), "delete");
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// A disk that fills at some point while the record is first made: the record
// is either there whole or not there at all, and the next attempt with room
// succeeds.
class RecordCreation : public testing::TestWithParam<rlim_t> {};

TEST_P(RecordCreation, LeavesAWholeRecordOrNoneWhenTheDiskFills) {
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // The file-size limit applies to every file this process writes, so the record and any file
  // written beside it hit the same limit.
  limited.rlim_cur = GetParam();
  // Past the limit a write fails with EFBIG, as on a full disk, instead of
  // the signal ending the test.
  const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string error;
  std::unique_ptr<RecordWriter> writer = RecordWriter::Open(path, &error);
  // Limits are restored before any assertion, so a failure cannot leave later tests unable to
  // write.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  // Either outcome is allowed, depending on where the limit falls; a refusal must leave no file
  // and a success must leave a readable record.
  if (writer == nullptr) {
    EXPECT_FALSE(std::filesystem::exists(path)) << "a record was left behind: " << error;
    // rfind with position 0 checks that the message starts with this prefix.
    EXPECT_EQ(error.rfind("production record " + path + ": ", 0), 0u) << error;
    // The system's own reason, not only SQLite's "disk I/O error".
    EXPECT_TRUE(error.find("File too large") != std::string::npos ||
                error.find("a write stopped short") != std::string::npos)
        << error;
  } else {
    writer.reset();
    const RecordContents contents = ReadRecord(path);
    EXPECT_EQ(contents.error, "");
  }
  // Nothing else is left in the folder: no draft, no journal.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path(".")))
    EXPECT_TRUE(entry.path().filename().string().rfind("boards.sqlite", 0) == 0 &&
                entry.path().filename().string().find(".new-") == std::string::npos)
        << entry.path();
  // With the limit lifted, opening again must succeed whatever the first attempt left.
  writer = RecordWriter::Open(path, &error);
  ASSERT_NE(writer, nullptr) << error;
  EXPECT_EQ(writer->Append(Board("COM1", 0, 600, kResultOk)), "");
}

INSTANTIATE_TEST_SUITE_P(FileSizeLimits, RecordCreation,
                         testing::Values(rlim_t{0}, rlim_t{512}, rlim_t{4096}, rlim_t{8192}, rlim_t{12288},
                                         rlim_t{16384}, rlim_t{20480}, rlim_t{32768}),
                         [](const testing::TestParamInfo<rlim_t>& info) {
                           // Gives test names such as Bytes4096.
                           return "Bytes" + std::to_string(info.param);
                         });

// The record taken from under a running writer.
struct VanishCase {
  const char* name;
  bool moved;  // else deleted
  RecordWriter::FileState state;
  // Text that the refused append's message must contain.
  const char* refusalHas;
};
void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class VanishingRecord : public testing::TestWithParam<VanishCase> {};

TEST_P(VanishingRecord, IsNoticedBeforeTheNextRowAndLeavesNoWalBehind) {
  const VanishCase& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  const std::string moved = folder.Path("moved.sqlite");
  std::string error;
  auto writer = RecordWriter::Open(path, &error);
  ASSERT_NE(writer, nullptr) << error;
  ASSERT_EQ(writer->Append(Board("COM1", 0, 600, kResultOk)), "");
  ASSERT_EQ(writer->Append(Board("COM1", 700, 600, kResultOk)), "");
  // A rename keeps the file the writer has open under a new name; a removal unlinks it while the
  // writer still holds it.
  if (c.moved) {
    std::filesystem::rename(path, moved);
  } else {
    std::filesystem::remove(path);
  }

  // The append after the file vanished must be refused, with a message naming what happened.
  const std::string refused = writer->Append(Board("COM1", 1400, 600, kResultOk));
  EXPECT_NE(refused.find(c.refusalHas), std::string::npos) << refused;
  // CheckFile reports the same state the refusal described.
  EXPECT_EQ(writer->CheckFile(), c.state);
  // No WAL beside the old name for the next record made there to pick up.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  writer.reset();
  // Closing the writer does not recreate a file at the old name.
  EXPECT_FALSE(std::filesystem::exists(path));
  if (!c.moved) return;
  // The rows written before are in the moved file itself.
  const RecordContents contents = ReadRecord(moved);
  EXPECT_EQ(contents.error, "");
  EXPECT_EQ(contents.rows.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, VanishingRecord,
    testing::Values(VanishCase{"Moved", true, RecordWriter::FileState::Moved, "moved"},
                    VanishCase{"Deleted", false, RecordWriter::FileState::Deleted, "deleted"}),
    [](const testing::TestParamInfo<VanishCase>& info) { return info.param.name; });

// Another program holds the record's write lock for the whole test.
class HeldRecord : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Opening and at once dropping a writer creates the record, so the holder can open it without
    // SQLITE_OPEN_CREATE.
    ASSERT_NE(RecordWriter::Open(path_, &error), nullptr) << error;
    holder_ = std::make_unique<SqliteDb>(path_, SQLITE_OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock and keeps it until the holder commits, rolls back or
    // closes.
    ASSERT_TRUE(holder_->Exec("BEGIN IMMEDIATE")) << holder_->Error();
  }
  static double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  ScratchFolder folder_;
  const std::string path_ = folder_.Path("boards.sqlite");
  std::unique_ptr<SqliteDb> holder_;
};

TEST_F(HeldRecord, OpeningSaysItWaitsAndEndsAtOnceWhenTheUserStops) {
  // Starting the counter at 1 makes the descriptor readable before Open ever waits.
  const int stop = eventfd(1, EFD_CLOEXEC);  // readable from the start: the user pressed Ctrl-C
  ASSERT_GE(stop, 0);
  int told = 0;
  OpenOptions options;
  options.stopFd = stop;
  options.onLocked = [&told] { ++told; };
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RecordWriter::Open(path_, &error, options), nullptr);
  EXPECT_NE(error.find(kInterrupted), std::string::npos) << error;
  // onLocked is called exactly once even though the wait is cut short.
  EXPECT_EQ(told, 1);
  // Far below the wait for the lock, however busy the machine.
  EXPECT_LT(SecondsSince(t0), kBusyTimeoutMs / 2000.0);
  close(stop);
}

TEST_F(HeldRecord, AnAbandonedWriterNoLongerWaitsForTheLock) {
  // Releases the lock taken in SetUp so this writer can open, then takes it again once the writer
  // holds its connection.
  holder_->Exec("ROLLBACK");
  std::string error;
  auto writer = RecordWriter::Open(path_, &error);
  ASSERT_NE(writer, nullptr) << error;
  ASSERT_TRUE(holder_->Exec("BEGIN IMMEDIATE"));
  // After Abandon, an append must fail at once with a locked message instead of waiting up to the
  // busy timeout.
  writer->Abandon();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string refused = writer->Append(Board("COM1", 0, 600, kResultOk));
  EXPECT_NE(refused.find("locked"), std::string::npos) << refused;
  EXPECT_LT(SecondsSince(t0), kBusyTimeoutMs / 2000.0);
}

TEST(RecordWriter, ANamedRecordInAFolderThatDoesNotExistIsRefusedAndNoFolderMade) {
  ScratchFolder folder;
  const std::string path = folder.Path("no/such/folder/boards.sqlite");
  OpenOptions options;
  // Without makeFolder, a missing parent folder is an error, not something to create.
  options.makeFolder = false;
  std::string error;
  EXPECT_EQ(RecordWriter::Open(path, &error, options), nullptr);
  EXPECT_NE(error.find("the folder " + folder.Path("no/such/folder") + " does not exist"), std::string::npos)
      << error;
  // Not even the first missing level is created.
  EXPECT_FALSE(std::filesystem::exists(folder.Path("no")));
}

}  // namespace
}  // namespace record::test
