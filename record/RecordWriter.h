#pragma once
// Appends boards to a production record. One writer serves every port of a
// program: Append may be called from several threads at once, and several
// programs may hold writers on the same file (WAL mode, busy timeout).

#include <memory>
#include <mutex>
#include <string>

#include "record/BoardRow.h"
#include "record/Sqlite.h"

namespace record {

class RecordWriter {
 public:
  // Opens the record at path, creating the file and its folder, and brings its
  // layout up to date. On failure returns null and sets *error to a sentence
  // that names the file and the reason.
  static std::unique_ptr<RecordWriter> Open(const std::string& path, std::string* error);

  // Adds one board. Returns empty on success, else the reason (file named).
  std::string Append(const BoardRow& row);

  const std::string& Path() const { return path_; }

 private:
  RecordWriter(std::string path, std::unique_ptr<SqliteDb> db, std::unique_ptr<SqliteStatement> insert);

  const std::string path_;
  std::mutex mutex_;  // one connection: its statement and error text are used by one thread at a time
  std::unique_ptr<SqliteDb> db_;
  std::unique_ptr<SqliteStatement> insert_;
};

}  // namespace record
