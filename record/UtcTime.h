#pragma once
// Wall-clock instants as the record and the command line write them.

#include <cstdint>
#include <string>

#include "record/BoardRow.h"

namespace record {

// ISO 8601 in UTC to the millisecond, e.g. "2025-03-01T09:05:07.250Z".
std::string IsoUtc(Clock::time_point at);

// Milliseconds since the Unix epoch, and back.
int64_t UnixMs(Clock::time_point at);
Clock::time_point FromUnixMs(int64_t ms);

}  // namespace record
