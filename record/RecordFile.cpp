#include "record/RecordFile.h"

#include <unistd.h>

#include <atomic>

#include "record/Schema.h"

namespace record {

namespace {

std::string JournalMode(SqliteDb& db, const char* pragma) {
  SqliteStatement mode(db, pragma);
  return mode.Ok() && mode.Step() == SQLITE_ROW ? mode.Text(0) : std::string();
}

void RemoveWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
}

}  // namespace

std::string PrepareForWriting(SqliteDb& db) {
  sqlite3_busy_timeout(db.Handle(), kBusyTimeoutMs);
  // Reading the header first lets the connection see a WAL record as one, so
  // the journal_mode query below answers "wal" without trying to switch.
  if (!db.Exec("PRAGMA user_version")) return db.Error();
  const std::string mode = JournalMode(db, "PRAGMA journal_mode");
  if (mode.empty()) return db.Error();
  // A file system without shared memory keeps the old mode: slower, still correct.
  if (mode != "wal" && JournalMode(db, "PRAGMA journal_mode = WAL").empty()) return db.Error();
  return MigrateSchema(db);
}

std::string CreateRecordFile(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string draft = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // Left over only by a crashed program whose process id has come round again.
  RemoveWithCompanions(draft);
  std::string error;
  {
    SqliteDb db(draft, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    error = db.Ok() ? PrepareForWriting(db) : db.Error();
  }  // the last connection's close folds the WAL back into the file
  // EEXIST: another program was first, and its record serves. Any other
  // failure (a file system without hard links) leaves path absent for the
  // caller to create in place.
  if (error.empty()) (void)link(draft.c_str(), path.c_str());
  RemoveWithCompanions(draft);
  return error;
}

}  // namespace record
