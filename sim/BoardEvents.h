#pragma once
// The one place where the board's models let time pass. The UART's state is
// guarded by this mutex; the line bumps the version whenever it changes that
// state, so a device that the emulated CPU polls can sleep until something
// happens instead of spinning. Abort (shutdown) cuts every wait short.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sim {

class BoardEvents {
 public:
  using Clock = std::chrono::steady_clock;

  std::mutex& Mutex() { return mutex_; }

  // With the mutex held: the line or the CPU changed something others may wait for.
  void ChangedLocked();
  uint64_t VersionLocked() const { return version_; }

  // With the mutex held through `lock`: waits until the version moves past `seen`,
  // the deadline passes or the board is aborted.
  void WaitForChange(std::unique_lock<std::mutex>& lock, uint64_t seen, Clock::time_point deadline);
  // Lets time pass until the deadline (or an abort).
  void SleepUntil(Clock::time_point deadline);

  void Abort();
  bool Aborted() const { return aborted_.load(std::memory_order_relaxed); }

  // Time the CPU side spent waiting since the last reset (CPU thread only).
  std::chrono::nanoseconds Waited() const { return waited_; }
  void ResetWaited() { waited_ = {}; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t version_ = 0;
  std::atomic<bool> aborted_{false};
  std::chrono::nanoseconds waited_{};
};

}  // namespace sim
