/*
 * Writes printf-style lines to stderr only when enabled, each stamped with the seconds since this
 * file's static initialization. Text past 511 characters is cut off, and the mutex keeps lines
 * from different threads whole.
 */
#include "sim/EventLog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace sim {

namespace {
const auto kStart = std::chrono::steady_clock::now();
}

EventLog::EventLog(bool enabled) : enabled_(enabled) {}

void EventLog::operator()(const char* format, ...) const {
  if (!enabled_) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
  std::lock_guard lock(mutex_);
  std::fprintf(stderr, "[%10.6f] %s\n", seconds, text);
}

}  // namespace sim
