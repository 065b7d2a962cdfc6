#pragma once

#include <string>

namespace record {

// Every failure of the record names the file first: the user can have several.
inline std::string RecordError(const std::string& path, const std::string& reason) {
  return (path.empty() ? "production record: " : "production record " + path + ": ") + reason;
}

}  // namespace record
