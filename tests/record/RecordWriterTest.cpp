// Writing boards and reading them back: one file, several writers, and files
// that are not records at all.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "record/RecordReader.h"
#include "record/RecordWriter.h"
#include "record/Schema.h"
#include "record/Sqlite.h"
#include "tests/record/RecordFixtures.h"

namespace record::test {
namespace {

// Failures are recorded with EXPECT, not ASSERT, because an ASSERT here would only leave this
// helper. The pointer is returned even when null, so every caller follows with ASSERT_NE before
// using it.
std::unique_ptr<RecordWriter> OpenOrFail(const std::string& path) {
  std::string error;
  auto writer = RecordWriter::Open(path, &error);
  EXPECT_NE(writer, nullptr) << error;
  EXPECT_EQ(error, "");
  return writer;
}

// Returns the first column of the first row as text. If the statement fails to prepare or yields
// no row, it returns the database's error in parentheses instead, so a failed comparison prints
// why.
std::string QueryText(const std::string& path, const char* sql) {
  SqliteDb db(path, SQLITE_OPEN_READONLY);
  SqliteStatement query(db, sql);
  return query.Ok() && query.Step() == SQLITE_ROW ? query.Text(0) : "(" + db.Error() + ")";
}

TEST(RecordWriter, RowsComeBackAsWrittenOldestFirstInAFolderItCreated) {
  ScratchFolder folder;
  // Neither parent folder exists yet, so Open has to create them.
  const std::string path = folder.Path("state/morvex/boards.sqlite");

  BoardRow both = Board("COM1", 100.125, 612.5, kResultOk);
  // A long by-id port path, the largest 32-bit checksum and no second image, to check that these
  // round-trip unchanged.
  BoardRow mainOnly = Board("/dev/serial/by-id/usb-FTDI_A1-if00-port0", 0, 75.75, "Final checksum error");
  mainOnly.mode = "Binary Only";
  mainOnly.ogm.reset();
  mainOnly.main->checksum = 0xFFFFFFFF;
  // Quotes and non-ASCII in the name, size and checksum of zero, and an empty host: edge values
  // that must come back exactly.
  BoardRow ogmOnly = Board("COM8", 50.001, 3.5, "Synchronization Failed");
  ogmOnly.mode = "Ogm Only";
  ogmOnly.main.reset();
  ogmOnly.ogm->name = "k47 \"bank\" 'één'.ogm";
  ogmOnly.ogm->size = 0;
  ogmOnly.ogm->checksum = 0;
  ogmOnly.host = "";

  {
    // The block ends the writer's lifetime before ReadRecord opens the file.
    auto writer = OpenOrFail(path);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Path(), path);
    for (const BoardRow* row : {&both, &mainOnly, &ogmOnly}) EXPECT_EQ(writer->Append(*row), "");
  }

  const RecordContents contents = ReadRecord(path);
  EXPECT_EQ(contents.error, "");
  // Expected in start order (0, 50.001, 100.125), not in append order.
  const std::vector<BoardRow> expected = {mainOnly, ogmOnly, both};
  EXPECT_EQ(contents.rows, expected);
  // Start second 100.125 puts the start 1 min 40.125 s past the fixture's base time. Adding the
  // 612.5 total seconds gives 712.625 s, which is 11 min 52.625 s past it.
  EXPECT_EQ(QueryText(path, "SELECT start_utc || ' ' || end_utc FROM boards WHERE port = 'COM1'"),
            "2025-03-01T08:01:40.125Z 2025-03-01T08:11:52.625Z");
  // quote() renders SQL NULL as the bare word NULL. The result shows that a row without a second
  // image stores NULL, not an empty name or a zero size.
  EXPECT_EQ(QueryText(path, "SELECT quote(ogm_name) || quote(ogm_size) FROM boards WHERE mode = 'Binary Only'"),
            "NULLNULL");
}

TEST(RecordWriter, StampsTheLayoutVersionAndWalModeOnceAcrossReopens) {
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  for (int run = 0; run < 2; ++run) {
    auto writer = OpenOrFail(path);
    // Each run opens the same file again. The second open meets a file that is already stamped and
    // must keep its rows.
    ASSERT_NE(writer, nullptr);
    // Starts 0 and 700 keep the two rows distinct.
    EXPECT_EQ(writer->Append(Board("COM1", run * 700, 600, kResultOk)), "");
  }
  // Pins the current layout number, which the user_version check below relies on.
  EXPECT_EQ(SchemaVersion(), 2);
  EXPECT_EQ(QueryText(path, "PRAGMA user_version"), std::to_string(SchemaVersion()));
  EXPECT_EQ(QueryText(path, "PRAGMA application_id"), std::to_string(kApplicationId));
  // The journal mode is read back in a fresh connection, so WAL has to persist in the file itself.
  EXPECT_EQ(QueryText(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(QueryText(path, "SELECT count(*) FROM boards"), "2");
}

TEST(RecordWriter, ARowTheTableRefusesIsReportedAndTheNextOneStillLands) {
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  auto writer = OpenOrFail(path);
  ASSERT_NE(writer, nullptr);
  BoardRow bad = Board("COM1", 0, 600, kResultOk);
  // The table's CHECK constraint rejects this mode text, so the insert fails inside SQLite rather
  // than in the writer.
  bad.mode = "Both";
  const std::string error = writer->Append(bad);
  // rfind at position 0 returns 0 only when the error starts with the prefix.
  EXPECT_EQ(error.rfind("production record " + path + ": ", 0), 0u) << error;
  EXPECT_NE(error.find("CHECK constraint failed"), std::string::npos) << error;
  // The same writer must accept the next row after a refused one.
  EXPECT_EQ(writer->Append(Board("COM2", 0, 600, kResultOk)), "");
  const RecordContents contents = ReadRecord(path);
  ASSERT_EQ(contents.rows.size(), 1u);
  EXPECT_EQ(contents.rows[0].port, "COM2");
}

// Each port's engine appends from its own thread; each program has its own writer.
struct WriterLayout {
  const char* name;
  int writers;
  int threadsPerWriter;
};
// Gives gtest the layout's name instead of a byte dump.
void PrintTo(const WriterLayout& layout, std::ostream* os) { *os << layout.name; }

class ConcurrentWriters : public testing::TestWithParam<WriterLayout> {};

constexpr int kRowsPerThread = 60;

TEST_P(ConcurrentWriters, LoseNoRow) {
  const WriterLayout layout = GetParam();
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  std::vector<std::unique_ptr<RecordWriter>> writers;
  std::vector<std::thread> threads;
  // Writers open concurrently too: two programs may start on a new file at once.
  writers.resize(static_cast<size_t>(layout.writers));
  // One slot per writer. Each thread touches only its own slot, so no locking is needed.
  std::vector<std::string> openErrors(writers.size());
  for (size_t w = 0; w < writers.size(); ++w)
    threads.emplace_back([&, w] { writers[w] = RecordWriter::Open(path, &openErrors[w]); });
  for (std::thread& thread : threads) thread.join();
  // Emptied so the vector can hold the appending threads next.
  threads.clear();
  for (size_t w = 0; w < writers.size(); ++w) ASSERT_NE(writers[w], nullptr) << openErrors[w];

  // One error slot per appending thread, indexed w * threadsPerWriter + t. With two writers of two
  // threads each, writer 1's thread 0 uses slot 2.
  std::vector<std::string> errors(static_cast<size_t>(layout.writers * layout.threadsPerWriter));
  for (int w = 0; w < layout.writers; ++w)
    for (int t = 0; t < layout.threadsPerWriter; ++t)
      threads.emplace_back([&, w, t] {
        // Names such as "W1T0" are unique per thread, so port plus start identifies every row.
        const std::string port = "W" + std::to_string(w) + "T" + std::to_string(t);
        std::string& error = errors[static_cast<size_t>(w * layout.threadsPerWriter + t)];
        // The loop stops at the first failure, so the slot keeps the first error, not the last.
        for (int i = 0; i < kRowsPerThread && error.empty(); ++i)
          error = writers[static_cast<size_t>(w)]->Append(Board(port, i, 600, kResultOk));
      });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& error : errors) EXPECT_EQ(error, "");

  const RecordContents contents = ReadRecord(path);
  EXPECT_EQ(contents.error, "");
  std::set<std::pair<std::string, Clock::time_point>> seen;
  for (const BoardRow& row : contents.rows) seen.insert({row.port, row.start});
  // For example, TwoWritersTwoThreadsEach expects 4 × 60 = 240 rows.
  EXPECT_EQ(contents.rows.size(), errors.size() * kRowsPerThread);
  // The set collapses duplicate (port, start) pairs. A size below the row count means some row was
  // stored twice.
  EXPECT_EQ(seen.size(), contents.rows.size()) << "a row was written twice";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConcurrentWriters,
                         testing::Values(WriterLayout{"TwoThreadsOneWriter", 1, 2},
                                         WriterLayout{"TwoWritersOneThreadEach", 2, 1},
                                         WriterLayout{"TwoWritersTwoThreadsEach", 2, 2},
                                         WriterLayout{"FourWritersOneThreadEach", 4, 1}),
                         [](const testing::TestParamInfo<WriterLayout>& info) { return info.param.name; });

TEST(RecordWriter, TwoProcessesAppendingAtOnceLoseNoRow) {
  ScratchFolder folder;
  const std::string path = folder.Path("boards.sqlite");
  const auto appendAll = [&](const std::string& port) {
    std::string error;
    // Each process opens its own writer after the fork, so the two share no database connection.
    auto writer = RecordWriter::Open(path, &error);
    for (int i = 0; writer && error.empty() && i < kRowsPerThread; ++i)
      error = writer->Append(Board(port, i, 600, kResultOk));
    return writer && error.empty();
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit leaves the child without running gtest's teardown or exit handlers. The exit code
  // carries the child's result to the parent.
  if (child == 0) _exit(appendAll("child") ? 0 : 1);
  const bool parentOk = appendAll("parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(parentOk);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The two ports differ, so the concatenation counts 2 × 60 = 120 distinct rows only if none was
  // lost or doubled.
  EXPECT_EQ(QueryText(path, "SELECT count(DISTINCT port || start_ms) FROM boards"),
            std::to_string(2 * kRowsPerThread));
}

// What a path holds before the writer and the reader are pointed at it.
struct BadRecord {
  const char* name;
  void (*make)(const std::string& path);
  // Text that Open's error must contain for this case.
  const char* writerSays;
};
void PrintTo(const BadRecord& bad, std::ostream* os) { *os << bad.name; }

void FolderIsAFile(const std::string& path) {
  // The path is .../state/morvex/boards.sqlite, so two parent_path steps reach .../state.
  // Replacing that folder with a file makes creating state/morvex impossible.
  const std::filesystem::path state = std::filesystem::path(path).parent_path().parent_path();
  std::filesystem::remove_all(state);
  WriteFile(state, "a file where a folder should be");
}
void PathIsAFolder(const std::string& path) { std::filesystem::create_directories(path); }
void TextFile(const std::string& path) { WriteFile(path, std::string(300, 'x') + "\nnot a database\n"); }
// A fixed seed yields the same 8192 bytes on every run.
void NoiseBytes(const std::string& path) {
  std::string noise(8192, '\0');
  uint32_t state = 12345;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  WriteFile(path, noise);
}
void GarbledPages(const std::string& path) {
  {
    auto writer = OpenOrFail(path);
    ASSERT_NE(writer, nullptr);
    // An ASSERT failure here only returns from this helper. The test checks HasFatalFailure after
    // calling it.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(writer->Append(Board("COM1", i, 600, kResultOk)), "");
  }
  // The 100-byte file header survives; every page after it is overwritten.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  // Writing starts at byte 100, past the database header, which stays intact while every page
  // after it becomes 0x5A.
  file.seekp(100);
  const std::string garbage(static_cast<size_t>(std::filesystem::file_size(path)) - 100, '\x5A');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}
// A valid SQLite file with no boards table and no stamp.
void ForeignDatabase(const std::string& path) {
  SqliteDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.Exec("CREATE TABLE invoices (id INTEGER PRIMARY KEY, amount REAL)");
}
void NewerLayout(const std::string& path) {
  SqliteDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Carries the right application id but layout 99, higher than SchemaVersion, so the writer must
  // refuse it as newer.
  const std::string stamp = "CREATE TABLE boards (id INTEGER); PRAGMA application_id = " +
                            std::to_string(kApplicationId) + "; PRAGMA user_version = 99";
  db.Exec(stamp.c_str());
}

class UnusableRecord : public testing::TestWithParam<BadRecord> {};

TEST_P(UnusableRecord, GivesAnErrorNamingTheFileAndNoCrash) {
  ScratchFolder folder;
  const std::string path = folder.Path("state/morvex/boards.sqlite");
  // Parent folders are made first so every case starts from the same folders; FolderIsAFile then
  // replaces one of them.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  GetParam().make(path);
  // Stops when a setup helper such as GarbledPages failed an ASSERT, since its file would not be
  // the intended bad record.
  if (HasFatalFailure()) return;
  const std::string prefix = "production record " + path + ": ";

  std::string error;
  auto writer = RecordWriter::Open(path, &error);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().writerSays), std::string::npos) << error;

  const RecordContents contents = ReadRecord(path);
  EXPECT_EQ(contents.error.rfind(prefix, 0), 0u) << contents.error;
  // The reader must say more than the prefix alone.
  EXPECT_GT(contents.error.size(), prefix.size());
  EXPECT_TRUE(contents.rows.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnusableRecord,
    testing::Values(BadRecord{"FolderIsAFile", FolderIsAFile, "cannot create the folder"},
                    BadRecord{"PathIsAFolder", PathIsAFolder, "is a folder, not a file"},
                    BadRecord{"TextFile", TextFile, "file is not a database"},
                    BadRecord{"NoiseBytes", NoiseBytes, "file is not a database"},
                    BadRecord{"GarbledPages", GarbledPages, "malformed"},
                    BadRecord{"ForeignDatabase", ForeignDatabase, "not a Morvex production record"},
                    BadRecord{"NewerLayout", NewerLayout, "made by a newer Morvex (record layout 99"}),
    [](const testing::TestParamInfo<BadRecord>& info) { return info.param.name; });

TEST(RecordReader, TellsAMissingOrEmptyFileFromARecordWithoutBoards) {
  ScratchFolder folder;
  // A missing file reports the system's error text.
  EXPECT_NE(ReadRecord(folder.Path("none.sqlite")).error.find("No such file"), std::string::npos);
  // A zero-byte file gets its own message, distinct from a record that simply has no boards.
  WriteFile(folder.Path("empty.sqlite"), "");
  EXPECT_NE(ReadRecord(folder.Path("empty.sqlite")).error.find("the record is empty"), std::string::npos);
  // The temporary writer lives only until the end of this statement. What remains is a stamped
  // record with no rows.
  ASSERT_NE(OpenOrFail(folder.Path("fresh.sqlite")), nullptr);
  const RecordContents fresh = ReadRecord(folder.Path("fresh.sqlite"));
  EXPECT_EQ(fresh.error, "");
  EXPECT_TRUE(fresh.rows.empty());
}

}  // namespace
}  // namespace record::test
