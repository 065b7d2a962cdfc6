/*
 * Reads production records without writing to them. WithRecord checks that the path is a regular
 * file, opens it read-only, runs one reader and puts the file name in front of any error.
 * ReadRecord collects board rows through ReadRows, and ReadReport totals them per port through
 * AddUp. Both readers first learn the layout from CheckSchema, which decides whether a verified
 * column exists. Rows with start or end milliseconds outside 1970 to 9999 are counted, not read,
 * and on any error the partial result is dropped.
 */
#include "record/RecordReader.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include "record/BoardsTable.h"
#include "record/RecordError.h"
#include "record/RecordFile.h"
#include "record/Schema.h"
#include "record/Sqlite.h"
#include "record/UtcTime.h"

namespace record {

namespace {

// Years 1970 to 9999: what a board's time can be, and what the clock type holds.
constexpr int64_t kLatestMs = 253402300799999;
bool TimeInRange(int64_t ms) { return ms >= 0 && ms <= kLatestMs; }

std::string ReadRows(SqliteDb& db, std::vector<BoardRow>& rows, int* outOfRange) {
  // Another program may hold the lock while writing, so this waits up to kBusyTimeoutMs rather
  // than failing at once.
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
      // A bad row is only counted, so one damaged row does not end the read.
      ++*outOfRange;
      continue;
    }
    rows.push_back(ReadBoard(select));
  }
  // A step that stopped with anything other than SQLITE_DONE is an error, even after some rows
  // were read.
  return rc == SQLITE_DONE ? std::string() : db.Error();
}

// Where a row's times can be trusted, as SQL.
std::string InRange() {
  const std::string latest = std::to_string(kLatestMs);
  // It uses the same bound as TimeInRange, so the SQL totals leave out exactly the rows ReadRows
  // skips.
  return "start_ms BETWEEN 0 AND " + latest + " AND end_ms BETWEEN 0 AND " + latest;
}

std::string AddUp(SqliteDb& db, size_t topFailures, RecordSummary& out) {
  sqlite3_busy_timeout(db.Handle(), kBusyTimeoutMs);
  int layout = 0;
  if (std::string error = CheckSchema(db, &layout); !error.empty()) return error;
  // Rows of layout 1 never said; an ok one counts as verified, as in ReadBoard.
  const std::string verified = layout >= 2 ? "verified" : "NULL";
  const std::string inRange = InRange();
  std::map<std::string, PortTotals> ports;
  // Each comparison yields 1 or 0, so sum counts the matches. The first sum counts ok rows with
  // verified 1 or NULL, the second counts ok rows with verified 0, and the third counts every
  // failure. In a layout-1 record verified is NULL, so every ok row falls in the first sum.
  const std::string counts = "SELECT port, sum(result = 'ok' AND coalesce(" + verified + ", 1) = 1), sum(result = 'ok' AND " +
                             verified + " = 0), sum(result <> 'ok'), min(start_ms), max(end_ms) FROM boards WHERE " +
                             inRange + " GROUP BY port";
  const std::string seconds = "SELECT port, total_s FROM boards WHERE result = 'ok' AND " + inRange;
  const std::string failures =
      "SELECT port, result, count(*) FROM boards WHERE result <> 'ok' AND " + inRange + " GROUP BY port, result";
  const std::string outside = "SELECT count(*) FROM boards WHERE NOT (" + inRange + ")";
  // Runs one query and hands each row to take; false if it did not prepare or stopped on anything
  // but SQLITE_DONE, and the && chain below then ends at that query.
  const auto each = [&db](const std::string& sql, const auto& take) -> bool {
    SqliteStatement query(db, sql.c_str());
    if (!query.Ok()) return false;
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) take(query);
    return rc == SQLITE_DONE;
  };
  const bool ok =
      each(counts,
           [&ports](const SqliteStatement& q) {
             PortTotals& port = ports[q.Text(0)];
             port.port = q.Text(0);
             port.ok = static_cast<int>(q.Int(1));
             port.unverified = static_cast<int>(q.Int(2));
             port.failed = static_cast<int>(q.Int(3));
             port.firstStart = FromUnixMs(q.Int(4));
             port.lastEnd = FromUnixMs(q.Int(5));
           }) &&
      each(seconds, [&ports](const SqliteStatement& q) { ports[q.Text(0)].okSeconds.push_back(q.Real(1)); }) &&
      each(failures,
           [&ports](const SqliteStatement& q) { ports[q.Text(0)].failures[q.Text(1)] = static_cast<int>(q.Int(2)); }) &&
      each(outside, [&out](const SqliteStatement& q) { out.outOfRange = static_cast<int>(q.Int(0)); });
  if (!ok) return db.Error();

  PortTotals total;
  total.port = "Total";
  for (auto& [name, port] : ports) {
    // While total.Boards() is still 0, the port's times are taken as they are; after that, min and
    // max widen the range.
    total.firstStart = total.Boards() == 0 ? port.firstStart : std::min(total.firstStart, port.firstStart);
    total.lastEnd = total.Boards() == 0 ? port.lastEnd : std::max(total.lastEnd, port.lastEnd);
    total.ok += port.ok;
    total.unverified += port.unverified;
    total.failed += port.failed;
    total.okSeconds.insert(total.okSeconds.end(), port.okSeconds.begin(), port.okSeconds.end());
    for (const auto& [text, count] : port.failures) total.failures[text] += count;
    // port is moved only after its counts and failures have been added to total.
    out.report.ports.push_back(Summarise(std::move(port), topFailures));
  }
  out.report.total = Summarise(std::move(total), topFailures);
  return {};
}

// Opens path read-only for read; the reason either failed, the file named, or empty.
std::string WithRecord(const std::string& path, const std::function<std::string(SqliteDb&)>& read) {
  std::error_code ec;
  // A missing path reports the system's message from ec; a directory or other non-regular file
  // reports "not a file".
  if (!std::filesystem::is_regular_file(path, ec)) return RecordError(path, ec ? ec.message() : "not a file");
  SqliteDb db(path, SQLITE_OPEN_READONLY);
  const std::string error = db.Ok() ? read(db) : db.Error();
  return error.empty() ? error : RecordError(path, error);
}

}  // namespace

RecordSummary ReadReport(const std::string& path, size_t topFailures) {
  RecordSummary summary;
  summary.error = WithRecord(path, [&](SqliteDb& db) { return AddUp(db, topFailures, summary); });
  // On error the totals gathered so far are replaced by an empty report.
  if (!summary.error.empty()) summary.report = RecordReport();
  return summary;
}

RecordContents ReadRecord(const std::string& path) {
  RecordContents contents;
  contents.error = WithRecord(path, [&](SqliteDb& db) { return ReadRows(db, contents.rows, &contents.outOfRange); });
  // Rows read before a failed step are dropped as well.
  if (!contents.error.empty()) contents.rows.clear();
  return contents;
}

}  // namespace record
