/*
 * Converts clock time points to and from Unix milliseconds and formats them as ISO 8601 UTC text
 * with millisecond precision.
 */
#include "record/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace record {

int64_t UnixMs(Clock::time_point at) {
  // Floor, not truncation, so a time just before 1970 maps to -1 rather than 0.
  return std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Clock::time_point FromUnixMs(int64_t ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

std::string IsoUtc(Clock::time_point at) {
  const int64_t ms = UnixMs(at);
  // Floor division, so instants before 1970 still get a millisecond part in 0..999.
  const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms - seconds * 1000));
  return text;
}

}  // namespace record
