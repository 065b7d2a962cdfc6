#include "record/RecordReader.h"

#include <filesystem>
#include <system_error>

#include "record/BoardsTable.h"
#include "record/RecordError.h"
#include "record/RecordFile.h"
#include "record/Schema.h"
#include "record/Sqlite.h"

namespace record {

namespace {

// Years 1970 to 9999: what a board's time can be, and what the clock type holds.
constexpr int64_t kLatestMs = 253402300799999;
bool TimeInRange(int64_t ms) { return ms >= 0 && ms <= kLatestMs; }

std::string ReadRows(SqliteDb& db, std::vector<BoardRow>& rows, int* outOfRange) {
  sqlite3_busy_timeout(db.Handle(), kBusyTimeoutMs);
  int layout = 0;
  if (std::string error = CheckSchema(db, &layout); !error.empty()) return error;
  const std::string sql = SelectBoardsSql(layout);
  SqliteStatement select(db, sql.c_str());
  if (!select.Ok()) return db.Error();
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    // A damaged or hand-made row would otherwise wrap round to some other century.
    if (!TimeInRange(select.Int(0)) || !TimeInRange(select.Int(1))) {
      ++*outOfRange;
      continue;
    }
    rows.push_back(ReadBoard(select));
  }
  return rc == SQLITE_DONE ? std::string() : db.Error();
}

}  // namespace

RecordContents ReadRecord(const std::string& path) {
  RecordContents contents;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    contents.error = RecordError(path, ec ? ec.message() : "not a file");
    return contents;
  }
  SqliteDb db(path, SQLITE_OPEN_READONLY);
  std::string error = db.Ok() ? ReadRows(db, contents.rows, &contents.outOfRange) : db.Error();
  if (!error.empty()) {
    contents.rows.clear();
    contents.error = RecordError(path, error);
  }
  return contents;
}

}  // namespace record
