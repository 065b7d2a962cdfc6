#pragma once
// Reads a production record without changing it.

#include <string>
#include <vector>

#include "record/BoardRow.h"

namespace record {

struct RecordContents {
  std::vector<BoardRow> rows;  // oldest start first
  std::string error;           // empty when the whole record was read
  int outOfRange = 0;          // rows left out: a time before 1970 or after 9999
};

RecordContents ReadRecord(const std::string& path);

}  // namespace record
