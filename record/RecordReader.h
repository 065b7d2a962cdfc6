#pragma once
// Reads a production record without changing it.

#include <string>
#include <vector>

#include "record/BoardRow.h"
#include "record/Report.h"

namespace record {

struct RecordContents {
  std::vector<BoardRow> rows;  // oldest start first
  std::string error;           // empty when the whole record was read
  int outOfRange = 0;          // rows left out: a time before 1970 or after 9999
};

RecordContents ReadRecord(const std::string& path);

// The report of the record at path, added up by the database: only the total
// seconds of the boards that ended ok are loaded, never whole rows.
struct RecordSummary {
  RecordReport report;
  std::string error;  // empty when the whole record was read
  int outOfRange = 0;  // rows left out: a time before 1970 or after 9999
};
RecordSummary ReadReport(const std::string& path, size_t topFailures = kReportedFailures);

}  // namespace record
