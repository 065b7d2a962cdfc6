#include "record/Schema.h"

#include <array>

namespace record {

namespace {

// Step i takes a record from version i to version i + 1. Append steps; never
// edit one that has shipped, files in the field were made by it.
constexpr std::array kSteps = {
    // 1: one row per board that reached detection. Times are ISO 8601 UTC text
    // for people and Unix milliseconds for sorting and spans.
    R"sql(
      CREATE TABLE boards (
        id            INTEGER PRIMARY KEY,
        start_utc     TEXT    NOT NULL,
        end_utc       TEXT    NOT NULL,
        start_ms      INTEGER NOT NULL,
        end_ms        INTEGER NOT NULL,
        host          TEXT    NOT NULL,
        port          TEXT    NOT NULL,
        device        TEXT    NOT NULL,
        mode          TEXT    NOT NULL CHECK (mode IN ('Binary + Ogm', 'Binary Only', 'Ogm Only')),
        main_name     TEXT,
        main_size     INTEGER,
        main_checksum INTEGER,
        ogm_name      TEXT,
        ogm_size      INTEGER,
        ogm_checksum  INTEGER,
        result        TEXT    NOT NULL,
        loader_s      REAL    NOT NULL,
        erase_s       REAL    NOT NULL,
        transfer_s    REAL    NOT NULL,
        checksum_s    REAL    NOT NULL,
        total_s       REAL    NOT NULL
      );
      CREATE INDEX boards_by_start ON boards (start_ms);
      CREATE INDEX boards_by_port ON boards (port, start_ms);
    )sql",
    // 2: whether the board's flash was read back and compared ("Check Checksum"):
    // 1 or 0; NULL for rows written before the column existed.
    R"sql(
      ALTER TABLE boards ADD COLUMN verified INTEGER CHECK (verified IN (0, 1));
    )sql",
};

int QueryInt(SqliteDb& db, const char* sql) {
  SqliteStatement query(db, sql);
  return query.Ok() && query.Step() == SQLITE_ROW ? static_cast<int>(query.Int(0)) : -1;
}

// Empty when the header describes a record this build can bring up to date.
std::string Recognise(SqliteDb& db, int version, int application) {
  if (application < 0 || version < 0) return db.Error();
  if (application != 0 && application != kApplicationId) return "not a Morvex production record";
  if (application == 0 && QueryInt(db, "SELECT count(*) FROM sqlite_schema") > 0)
    return "not a Morvex production record (the database holds other tables)";
  if (version > SchemaVersion())
    return "made by a newer Morvex (record layout " + std::to_string(version) + ", this one knows up to " +
           std::to_string(SchemaVersion()) + ")";
  return {};
}

}  // namespace

std::string RecogniseRecord(SqliteDb& db) {
  return Recognise(db, QueryInt(db, "PRAGMA user_version"), QueryInt(db, "PRAGMA application_id"));
}

int SchemaVersion() { return static_cast<int>(kSteps.size()); }

std::string MigrateSchema(SqliteDb& db) {
  // IMMEDIATE takes the write lock before reading the version, so two programs
  // opening a new file at once cannot both create the table.
  if (!db.Exec("BEGIN IMMEDIATE")) return db.Error();
  const int version = QueryInt(db, "PRAGMA user_version");
  std::string error = Recognise(db, version, QueryInt(db, "PRAGMA application_id"));
  for (int step = version; error.empty() && step < SchemaVersion(); ++step)
    if (!db.Exec(kSteps[static_cast<size_t>(step)])) error = db.Error();
  if (error.empty() && version < SchemaVersion()) {
    const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(SchemaVersion());
    if (!db.Exec(stamp.c_str())) error = db.Error();
  }
  if (error.empty() && !db.Exec("COMMIT")) error = db.Error();
  if (!error.empty()) db.Exec("ROLLBACK");
  return error;
}

std::string CheckSchema(SqliteDb& db, int* layout) {
  const int version = QueryInt(db, "PRAGMA user_version");
  const int application = QueryInt(db, "PRAGMA application_id");
  if (application == 0 && version == 0 && QueryInt(db, "SELECT count(*) FROM sqlite_schema") == 0)
    return "the record is empty";
  std::string error = Recognise(db, version, application);
  if (error.empty() && version < 1) error = "not a Morvex production record (no boards table)";
  if (error.empty()) *layout = version;
  return error;
}

}  // namespace record
