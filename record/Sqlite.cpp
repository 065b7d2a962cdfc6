#include "record/Sqlite.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace record {

SqliteDb::SqliteDb(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open may still hand back a handle that carries the reason and must be closed.
  if (rc != SQLITE_OK) {
    openError_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // "unable to open database file" alone does not say whether the folder is
    // read-only or missing; the system's reason does.
    if (db && (rc & 0xFF) == SQLITE_CANTOPEN && sqlite3_system_errno(db) != 0)
      openError_ += std::string(" (") + std::strerror(sqlite3_system_errno(db)) + ")";
    sqlite3_close_v2(db);
    return;
  }
  db_.reset(db);
  sqlite3_extended_result_codes(db, 1);
}

void SqliteDb::SetBusyWait(int timeoutMs, std::vector<int> giveUpFds, std::function<void()> firstWait) {
  busyTimeoutMs_ = timeoutMs;
  giveUpFds_ = std::move(giveUpFds);
  firstWait_ = std::move(firstWait);
  if (db_) sqlite3_busy_handler(db_.get(), &SqliteDb::OnBusy, this);
}

int SqliteDb::OnBusy(void* self, int count) {
  auto& db = *static_cast<SqliteDb*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    db.busySince_ = now;
    if (db.firstWait_) {
      db.firstWait_();
      db.firstWait_ = nullptr;
    }
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - db.busySince_).count();
  if (waited >= db.busyTimeoutMs_) return 0;
  // A released lock sends no notice: look again after a short while, as
  // SQLite's own handler does, unless a give-up descriptor wakes us first.
  constexpr int kSliceMs = 20;
  std::vector<pollfd> fds;
  for (const int fd : db.giveUpFds_) fds.push_back({fd, POLLIN, 0});
  const int slice = static_cast<int>(std::min<int64_t>(kSliceMs, db.busyTimeoutMs_ - waited));
  return poll(fds.data(), fds.size(), slice) > 0 ? 0 : 1;
}

std::string SqliteDb::Error() const {
  if (!db_) return openError_;
  std::string text = sqlite3_errmsg(db_.get());
  // "disk I/O error" or "database or disk is full" alone does not say whether
  // the disk is full, read-only or failing; the system's reason does.
  const int code = sqlite3_extended_errcode(db_.get()) & 0xFF;
  const int system = sqlite3_system_errno(db_.get());
  if ((code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN || code == SQLITE_READONLY) &&
      system != 0)
    text += std::string(" (") + std::strerror(system) + ")";
  else if (code == SQLITE_IOERR && system == 0)
    text += " (a write stopped short: the disk or the file size limit is full)";
  return text;
}

bool SqliteDb::Exec(const char* sql) {
  return db_ && sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (db.Ok() && sqlite3_prepare_v2(db.Handle(), sql, -1, &stmt, nullptr) == SQLITE_OK) stmt_.reset(stmt);
}

void SqliteStatement::Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_.get(), index, value); }

void SqliteStatement::Bind(int index, double value) { sqlite3_bind_double(stmt_.get(), index, value); }

void SqliteStatement::Bind(int index, const std::string& value) {
  sqlite3_bind_text(stmt_.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::BindNull(int index) { sqlite3_bind_null(stmt_.get(), index); }

int SqliteStatement::Step() { return sqlite3_step(stmt_.get()); }

void SqliteStatement::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

double SqliteStatement::Real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

std::string SqliteStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column))) : std::string();
}

}  // namespace record
