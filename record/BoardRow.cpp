/*
 * Maps the window's mode number to its text by index into a fixed table.
 */
#include "record/BoardRow.h"

#include <array>

namespace record {

std::string ModeName(int nMode) {
  static constexpr std::array<const char*, 3> kNames = {"Binary + Ogm", "Binary Only", "Ogm Only"};
  return nMode >= 0 && nMode < static_cast<int>(kNames.size()) ? kNames[static_cast<size_t>(nMode)] : "";
}

}  // namespace record
