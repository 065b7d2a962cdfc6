#pragma once
// What the board sees, one line per event on stderr (-v), each line stamped
// with the seconds since the twin started.

#include <mutex>

namespace sim {

class EventLog {
 public:
  explicit EventLog(bool enabled = false);
  bool Enabled() const { return enabled_; }
  void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  bool enabled_;
  mutable std::mutex mutex_;
};

}  // namespace sim
