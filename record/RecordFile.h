#pragma once
// Bringing a record file into being and into shape for writing.

#include <string>

#include "record/Sqlite.h"

namespace record {

// How long a connection waits while another program holds the record's lock.
inline constexpr int kBusyTimeoutMs = 10000;

// Creates a complete, empty record at path unless a file is already there.
// The record is built under a private name and linked into place, so a second
// program starting at the same moment finds either nothing or a finished
// record: SQLite cannot make two connections switch a new file to WAL at once
// (the loser gets "database is locked" without waiting), and a disk that
// fills on the way leaves no half-made record behind. Returns empty when
// path now holds a file, else the reason the record could not be built.
std::string CreateRecordFile(const std::string& path);

// Sets the busy timeout, puts the record in WAL mode (a no-op for any record
// this code made) and brings its layout up to date.
std::string PrepareForWriting(SqliteDb& db);

}  // namespace record
