#pragma once
// The record's table layout, its version, and the way from any older version
// to this one.

#include <string>

#include "record/Sqlite.h"

namespace record {

// PRAGMA user_version of a record this build writes.
int SchemaVersion();

// Marks the file as a Morvex record (PRAGMA application_id, "MRVX").
inline constexpr int kApplicationId = 0x4D525658;

// Brings the record on db up to SchemaVersion() in one write transaction:
// creates the table in an empty file, runs each later step on an older one.
// Refuses a file that belongs to another program or to a newer Morvex.
// Returns empty on success, else the reason.
std::string MigrateSchema(SqliteDb& db);

// Without writing: empty when db holds a record this build can read (any
// layout up to SchemaVersion(), which goes to *layout), else the reason
// (another program's file, a newer layout).
std::string CheckSchema(SqliteDb& db, int* layout);

// Without writing: empty when the file is a Morvex record of a layout this
// build knows, or an empty database; else the reason.
std::string RecogniseRecord(SqliteDb& db);

}  // namespace record
