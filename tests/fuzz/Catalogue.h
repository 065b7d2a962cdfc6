#pragma once
// Every text the receiving paths may show, channel by channel, as the fixed
// texts and printf formats of the system.

#include <QString>

#include <string>
#include <vector>

#include "tests/fuzz/ReportRecorder.h"

namespace fuzz {

// Empty when the report is one of the system's texts for its channel; otherwise why not.
std::string CheckReport(const Report& report);

// Warnings whose text the status log repeats right after them.
bool WarningIsLoggedToo(const QString& text);

// The numbers a formatted text carries (the %d, %u and %X fields, in order), or
// nothing when the text does not have the given format.
bool ParseFormatted(const char* format, const QString& text, std::vector<long long>* numbers);

}  // namespace fuzz
