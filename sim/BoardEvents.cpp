#include "sim/BoardEvents.h"

#include <algorithm>

namespace sim {

namespace {
// Waits are cut into slices no longer than this (a far deadline must not overflow the clock).
constexpr auto kLongestWait = std::chrono::hours(1);
}

void BoardEvents::ChangedLocked() {
  ++version_;
  cv_.notify_all();
}

void BoardEvents::WaitForChange(std::unique_lock<std::mutex>& lock, uint64_t seen,
                                Clock::time_point deadline) {
  const auto start = Clock::now();
  cv_.wait_until(lock, std::min(deadline, start + kLongestWait),
                 [&] { return version_ != seen || Aborted(); });
  waited_ += Clock::now() - start;
}

void BoardEvents::SleepUntil(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const auto start = Clock::now();
  while (!Aborted() && Clock::now() < deadline)
    cv_.wait_until(lock, std::min(deadline, Clock::now() + kLongestWait));
  waited_ += Clock::now() - start;
}

void BoardEvents::Abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  cv_.notify_all();
}

}  // namespace sim
