#pragma once
// How a USB-serial adapter hands the host what the board sent. The adapter holds
// received characters and ships them in one packet when its receive timer runs
// out (the latency, counted from the first character held) or when a packet's
// payload is full (62 characters), whichever comes first. A latency of zero is a
// native UART: every character is handed over as it completes on the wire.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class AdapterDelivery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kPacketPayload = 62;

  explicit AdapterDelivery(std::chrono::nanoseconds latency = {}) : latency_(latency) {}

  // A character that completed on the wire at `at`.
  void Hold(uint8_t byte, Clock::time_point at);
  // Everything the adapter has handed over by `now`, oldest first.
  std::string Release(Clock::time_point now);
  // When the next packet leaves by its timer; nothing when nothing is held.
  std::optional<Clock::time_point> NextRelease() const;
  size_t Held() const { return held_.size(); }

 private:
  void Ship();

  std::chrono::nanoseconds latency_;
  std::string held_;     // since the current packet's first character
  Clock::time_point firstAt_{};
  std::string shipped_;  // packets that left, not yet taken by Release
  Clock::time_point shippedAt_{};
};

}  // namespace sim
