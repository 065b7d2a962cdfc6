#include "record/DefaultPath.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace record {

std::string DefaultRecordPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  // Relative values are invalid by the base-directory rules and are ignored.
  const char* home = std::getenv("HOME");
  if (state && std::filesystem::path(state).is_absolute()) {
    base = state;
  } else if (home && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".local/state";
  } else {
    // Never a record under whatever folder the program happens to run in.
    return {};
  }
  return (base.lexically_normal() / "morvex" / "boards.sqlite").string();
}

std::string LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

}  // namespace record
