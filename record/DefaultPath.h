#pragma once

#include <string>

namespace record {

// $XDG_STATE_HOME/morvex/boards.sqlite, by default ~/.local/state/morvex/boards.sqlite;
// empty when neither variable names an absolute folder.
std::string DefaultRecordPath();

// This machine's name, for the host column; empty when the system has none.
std::string LocalHostName();

}  // namespace record
