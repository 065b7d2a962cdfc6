#include "sim/AdapterDelivery.h"

namespace sim {

void AdapterDelivery::Ship() {
  if (shipped_.empty()) shippedAt_ = firstAt_;  // due already
  shipped_ += held_;
  held_.clear();
}

void AdapterDelivery::Hold(uint8_t byte, Clock::time_point at) {
  // A timer that ran out before this character completed has shipped its packet already.
  if (!held_.empty() && at >= firstAt_ + latency_) Ship();
  if (held_.empty()) firstAt_ = at;
  held_.push_back(static_cast<char>(byte));
  if (held_.size() >= kPacketPayload || latency_ <= std::chrono::nanoseconds::zero()) Ship();
}

std::string AdapterDelivery::Release(Clock::time_point now) {
  if (!held_.empty() && now >= firstAt_ + latency_) Ship();
  std::string out;
  out.swap(shipped_);
  return out;
}

std::optional<AdapterDelivery::Clock::time_point> AdapterDelivery::NextRelease() const {
  if (!shipped_.empty()) return shippedAt_;
  if (held_.empty()) return std::nullopt;
  return firstAt_ + latency_;
}

}  // namespace sim
