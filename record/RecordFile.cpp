#include "record/RecordFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>

#include "record/Schema.h"

namespace record {

namespace {

std::string JournalMode(SqliteDb& db, const char* pragma) {
  SqliteStatement mode(db, pragma);
  return mode.Ok() && mode.Step() == SQLITE_ROW ? mode.Text(0) : std::string();
}

std::string Checkpoint(SqliteDb& db) {
  SqliteStatement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint.Ok() || checkpoint.Step() != SQLITE_ROW) return db.Error();
  // busy, frames in the WAL, frames folded in: a busy draft is impossible.
  if (checkpoint.Int(0) != 0 || checkpoint.Int(1) != checkpoint.Int(2)) return "the new record could not be completed";
  return {};
}

std::string CheckDraft(const std::string& draft) {
  SqliteDb db(draft, SQLITE_OPEN_READONLY);
  if (!db.Ok()) return db.Error();
  SqliteStatement check(db, "PRAGMA quick_check");
  if (!check.Ok() || check.Step() != SQLITE_ROW) return db.Error();
  if (check.Text(0) != "ok") return "the new record is damaged (" + check.Text(0) + ")";
  int layout = 0;
  std::string error = CheckSchema(db, &layout);
  if (error.empty() && layout != SchemaVersion()) error = "the new record is incomplete";
  return error;
}

void RemoveWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
}

// Puts the finished draft at path unless a file is there already; never a
// half-made record at path.
std::string PutInPlace(const std::string& draft, const std::string& path) {
  // EEXIST: another program was first, and its record serves.
  if (link(draft.c_str(), path.c_str()) == 0 || errno == EEXIST) return {};
  // A file system without hard links may still rename without replacing.
  if (renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST) return {};
  return std::string("cannot put the new record in place: ") + std::strerror(errno);
}

}  // namespace

std::string PrepareForWriting(SqliteDb& db) {
  // Another program's file is refused before anything in it changes (the
  // switch to WAL below rewrites its header). Reading the header also lets
  // the connection see a WAL record as one, so the journal_mode query below
  // answers "wal" without trying to switch.
  if (std::string error = RecogniseRecord(db); !error.empty()) return error;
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
    // Folded into the file here, where a failure (a full disk) is seen; the
    // close would fold it too, but silently.
    if (error.empty()) error = Checkpoint(db);
  }
  // Only a draft that reads back whole is linked into place.
  if (error.empty()) error = CheckDraft(draft);
  if (error.empty()) error = PutInPlace(draft, path);
  RemoveWithCompanions(draft);
  return error;
}

}  // namespace record
