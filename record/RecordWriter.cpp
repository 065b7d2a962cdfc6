#include "record/RecordWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "record/BoardsTable.h"
#include "record/RecordError.h"
#include "record/RecordFile.h"

namespace record {

namespace {

// Empty when folder exists or could be made; else why not, in plain words.
std::string PrepareFolder(const std::filesystem::path& folder, bool make) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return {};
  if (!make) return "the folder " + folder.string() + " does not exist";
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create the folder " + folder.string() + ": " + ec.message();
  return {};
}

}  // namespace

std::unique_ptr<RecordWriter> RecordWriter::Open(const std::string& path, std::string* error,
                                                 const OpenOptions& options) {
  if (path.empty()) {
    *error = RecordError(path, "no folder for it: neither XDG_STATE_HOME nor HOME names an absolute folder");
    return nullptr;
  }
  const std::string folderProblem = PrepareFolder(std::filesystem::path(path).parent_path(), options.makeFolder);
  if (!folderProblem.empty()) {
    *error = RecordError(path, folderProblem);
    return nullptr;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = RecordError(path, "is a folder, not a file");
    return nullptr;
  }
  const bool exists = std::filesystem::exists(path, ec);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // SQLite says only "unable to open database file"; the folder's state says why.
  if (!exists && access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) {
    *error = RecordError(path, "cannot create it: the folder " + (folder.empty() ? std::string(".") : folder.string()) +
                                   (errno == EROFS ? " is on a read-only file system" : " is not writable by this user") +
                                   " (" + std::strerror(errno) + ")");
    return nullptr;
  }
  std::string reason = exists ? std::string() : CreateRecordFile(path);
  std::unique_ptr<SqliteDb> db;
  std::unique_ptr<SqliteStatement> insert;
  if (reason.empty()) {
    db = std::make_unique<SqliteDb>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    std::vector<int> giveUp;
    if (options.stopFd >= 0) giveUp.push_back(options.stopFd);
    db->SetBusyWait(kBusyTimeoutMs, giveUp, options.onLocked);
    reason = db->Ok() ? PrepareForWriting(*db) : db->Error();
    if (options.stopFd >= 0 && reason.find("locked") != std::string::npos) {
      pollfd stop{options.stopFd, POLLIN, 0};
      if (poll(&stop, 1, 0) > 0) reason = kInterrupted;
    }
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
    : path_(std::move(path)), db_(std::move(db)), insert_(std::move(insert)) {
  abandonFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::vector<int> giveUp;
  if (abandonFd_ >= 0) giveUp.push_back(abandonFd_);
  db_->SetBusyWait(kBusyTimeoutMs, giveUp);
  // Our own descriptor tells a deleted file (no link left) from a moved one.
  // It is closed only after SQLite's connection: closing a descriptor of a
  // file drops every lock this process holds on it.
  fileFd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fileFd_ >= 0 && fstat(fileFd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

RecordWriter::~RecordWriter() {
  insert_.reset();
  db_.reset();
  if (fileFd_ >= 0) close(fileFd_);
  if (abandonFd_ >= 0) close(abandonFd_);
}

void RecordWriter::Abandon() {
  const uint64_t one = 1;
  if (abandonFd_ >= 0) [[maybe_unused]] const ssize_t n = write(abandonFd_, &one, sizeof one);
}

std::string RecordWriter::CheckStillThere() {
  if (fileFd_ < 0) return {};
  struct stat now {};
  if (stat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) return {};
  // The rows in the WAL go into the file we hold, wherever it now is; SQLite
  // would not fold them in at the close of a file renamed under it.
  insert_.reset();
  db_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  db_.reset();
  // A WAL left beside the old name would be taken up by the next record made there.
  if (stat(path_.c_str(), &now) != 0)
    for (const char* suffix : {"-wal", "-shm"}) unlink((path_ + suffix).c_str());
  struct stat held {};
  const bool deleted = fstat(fileFd_, &held) == 0 && held.st_nlink == 0;
  close(fileFd_);
  fileFd_ = -1;
  state_ = deleted ? FileState::Deleted : FileState::Moved;
  if (deleted) {
    gone_ = RecordError(path_, "the file was deleted while this program wrote to it");
  } else {
    gone_ = RecordError(path_, "the file was moved or replaced while this program wrote to it (the rows written "
                               "before stay in the moved file)");
  }
  return gone_;
}

std::string RecordWriter::Append(const BoardRow& row) {
  const std::lock_guard lock(mutex_);
  if (!gone_.empty()) return gone_;
  if (std::string why = CheckStillThere(); !why.empty()) return why;
  BindBoard(*insert_, row);
  const int rc = insert_->Step();
  std::string error = rc == SQLITE_DONE ? std::string() : RecordError(path_, db_->Error());
  insert_->Reset();
  return error;
}

RecordWriter::FileState RecordWriter::CheckFile() {
  const std::lock_guard lock(mutex_);
  if (gone_.empty()) CheckStillThere();
  return state_;
}

}  // namespace record
