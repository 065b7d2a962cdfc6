#pragma once
// The readable table that morvex-cli --report prints.

#include <string>

#include "record/Report.h"

namespace record {

// Lines end in '\n'. A value that cannot be computed (no span, no board ok)
// shows as "-".
std::string FormatReport(const RecordReport& report);

}  // namespace record
