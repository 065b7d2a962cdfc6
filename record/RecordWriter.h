#pragma once
// Appends boards to a production record. One writer serves every port of a
// program: Append may be called from several threads at once, and several
// programs may hold writers on the same file (WAL mode, busy timeout).

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/BoardRow.h"
#include "record/Sqlite.h"

namespace record {

struct OpenOptions {
  // Readable when the user wants out (a signalfd): a wait for another
  // program's lock ends at once, with kInterrupted as the reason.
  int stopFd = -1;
  // Told once when opening has to wait for another program's lock.
  std::function<void()> onLocked;
  // Create the record's folder when it is missing (the default record). Off,
  // a record whose folder does not exist is refused.
  bool makeFolder = true;
};

inline constexpr const char* kInterrupted = "interrupted while waiting for the record";

class RecordWriter {
 public:
  // Opens the record at path, creating the file (and with makeFolder its
  // folder), and brings its layout up to date. On failure returns null and
  // sets *error to a sentence that names the file and the reason.
  static std::unique_ptr<RecordWriter> Open(const std::string& path, std::string* error,
                                            const OpenOptions& options = {});
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Adds one board. Returns empty on success, else the reason (file named).
  // Once the path no longer names the file that was opened (the record was
  // moved or deleted), the file is closed complete and every later row is
  // refused: a row never goes where nobody will look for it.
  std::string Append(const BoardRow& row);

  // Any thread: an Append waiting for another program's lock gives up now,
  // and every later one does not wait.
  void Abandon();

  // Whether the path still names the file opened. Once it does not, the file
  // is closed complete and no row can be written any more. Deleted: the rows
  // written to it are gone with it.
  enum class FileState { Open, Moved, Deleted };
  FileState CheckFile();
  // What the last look found, without looking again or waiting for an Append.
  FileState LastKnownState() const { return state_; }

  const std::string& Path() const { return path_; }

 private:
  RecordWriter(std::string path, std::unique_ptr<SqliteDb> db, std::unique_ptr<SqliteStatement> insert);
  // With mutex_ held: empty while path_ still names the open file.
  std::string CheckStillThere();

  const std::string path_;
  int abandonFd_ = -1;  // eventfd
  std::mutex mutex_;  // one connection: its statement and error text are used by one thread at a time
  std::unique_ptr<SqliteDb> db_;
  std::unique_ptr<SqliteStatement> insert_;
  int fileFd_ = -1;
  dev_t device_ = 0;  // the file opened, to notice a move or a deletion
  ino_t inode_ = 0;
  std::atomic<FileState> state_{FileState::Open};
  std::string gone_;  // why the file is no longer written; empty while it is
};

}  // namespace record
