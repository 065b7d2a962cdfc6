#include "record/RecordWriter.h"

#include <filesystem>
#include <system_error>

#include "record/BoardsTable.h"
#include "record/RecordError.h"
#include "record/RecordFile.h"

namespace record {

std::unique_ptr<RecordWriter> RecordWriter::Open(const std::string& path, std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      *error = RecordError(path, "cannot create the folder " + folder.string() + ": " + ec.message());
      return nullptr;
    }
  }
  if (std::filesystem::is_directory(path, ec)) {
    *error = RecordError(path, "is a folder, not a file");
    return nullptr;
  }
  std::string reason = std::filesystem::exists(path, ec) ? std::string() : CreateRecordFile(path);
  std::unique_ptr<SqliteDb> db;
  std::unique_ptr<SqliteStatement> insert;
  if (reason.empty()) {
    db = std::make_unique<SqliteDb>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    reason = db->Ok() ? PrepareForWriting(*db) : db->Error();
  }
  if (reason.empty()) {
    insert = std::make_unique<SqliteStatement>(*db, kInsertBoardSql);
    if (!insert->Ok()) reason = db->Error();
  }
  if (!reason.empty()) {
    *error = RecordError(path, reason);
    return nullptr;
  }
  return std::unique_ptr<RecordWriter>(new RecordWriter(path, std::move(db), std::move(insert)));
}

RecordWriter::RecordWriter(std::string path, std::unique_ptr<SqliteDb> db, std::unique_ptr<SqliteStatement> insert)
    : path_(std::move(path)), db_(std::move(db)), insert_(std::move(insert)) {}

std::string RecordWriter::Append(const BoardRow& row) {
  const std::lock_guard lock(mutex_);
  BindBoard(*insert_, row);
  const int rc = insert_->Step();
  std::string error = rc == SQLITE_DONE ? std::string() : RecordError(path_, db_->Error());
  insert_->Reset();
  return error;
}

}  // namespace record
