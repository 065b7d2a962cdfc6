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

// Without writing: empty when db holds a record of exactly SchemaVersion(),
// else the reason (another program's file, an older or a newer layout).
std::string CheckSchema(SqliteDb& db);

}  // namespace record
