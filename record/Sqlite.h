#pragma once
// A thin owner of an SQLite connection and its prepared statements: every
// handle is finalised or closed on every path, and failures come back as text.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace record {

class SqliteDb {
 public:
  // flags as for sqlite3_open_v2; Ok() is false when the open failed.
  SqliteDb(const std::string& path, int flags);
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // While another connection holds the lock this one needs, wait up to
  // timeoutMs, but give up as soon as one of giveUpFds is readable (a signal,
  // a request to stop). firstWait, when set, is told once that a wait began.
  void SetBusyWait(int timeoutMs, std::vector<int> giveUpFds, std::function<void()> firstWait = {});

  bool Ok() const { return db_ != nullptr; }
  // The last failure on this connection, in SQLite's words.
  std::string Error() const;
  // Runs one or more statements that return no rows.
  bool Exec(const char* sql);
  sqlite3* Handle() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  static int OnBusy(void* self, int count);

  std::unique_ptr<sqlite3, Close> db_;
  std::string openError_;
  int busyTimeoutMs_ = 0;
  std::vector<int> giveUpFds_;
  std::function<void()> firstWait_;
  std::chrono::steady_clock::time_point busySince_;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteDb& db, const char* sql);

  bool Ok() const { return stmt_ != nullptr; }

  // Parameters count from 1, as in SQLite.
  void Bind(int index, int64_t value);
  void Bind(int index, double value);
  void Bind(int index, const std::string& value);
  void BindNull(int index);
  template <typename T>
  void Bind(int index, const std::optional<T>& value) {
    value ? Bind(index, *value) : BindNull(index);
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Ready for the next Step run, parameters cleared.
  void Reset();

  // Columns count from 0, as in SQLite.
  bool IsNull(int column) const;
  int64_t Int(int column) const;
  double Real(int column) const;
  std::string Text(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

}  // namespace record
