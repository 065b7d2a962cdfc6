#include "record/Sqlite.h"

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

std::string SqliteDb::Error() const { return db_ ? sqlite3_errmsg(db_.get()) : openError_; }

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
