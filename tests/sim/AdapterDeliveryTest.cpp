// The USB adapter's delivery rule: a packet leaves when the latency has passed
// since its first character, or when 62 characters wait.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/AdapterDelivery.h"

namespace sim {
namespace {

using Clock = AdapterDelivery::Clock;
using us = std::chrono::microseconds;

// Times spacingUs apart from fromUs: Every(3, 87) gives 0, 87, 174.
std::vector<int> Every(int count, int spacingUs, int fromUs = 0) {
  std::vector<int> at;
  for (int i = 0; i < count; ++i) at.push_back(fromUs + i * spacingUs);
  return at;
}

struct Case {
  const char* name;
  int latencyUs;
  std::vector<int> charsAtUs;  // one character completes at each time, numbered from 0
  int releaseAtUs;
  size_t released;             // characters handed over by then, in their order
  std::optional<int> nextUs;   // the held packet's timer afterwards
};

// In the 63-character row the 62nd character completes at 61 × 87 = 5307 µs and fills a packet;
// the 63rd at 62 × 87 = 5394 µs opens the next, whose timer ends at 5394 + 16000 = 21394 µs. In
// the 1 ms row with characters at 0 and 1500, only character 0 leaves at 1500, and character 1
// waits until 2500.
TEST(AdapterDelivery, PacketLeavesOnItsTimerOrWhenFull) {
  const Case cases[] = {
      {"native UART: each character at once", 0, {0, 87, 174}, 174, 3, std::nullopt},
      {"1 ms: held before the timer runs out", 1000, {0, 87, 174}, 999, 0, 1000},
      {"1 ms: the timer counts from the first character", 1000, {0, 87, 900}, 1000, 3, std::nullopt},
      {"16 ms: a full packet leaves with its 62nd character", 16000, Every(62, 87), 61 * 87, 62, std::nullopt},
      {"16 ms: the 63rd character starts the next packet", 16000, Every(63, 87), 62 * 87, 62, 62 * 87 + 16000},
      {"1 ms: a character after the timer ran out waits for its own", 1000, {0, 1500}, 1500, 1, 2500},
      {"16 ms: a lone credit waits the whole latency", 16000, {0}, 15999, 0, 16000},
  };
  for (const Case& c : cases) {
    AdapterDelivery adapter(us(c.latencyUs));
    const Clock::time_point t0{};
    for (size_t i = 0; i < c.charsAtUs.size(); ++i)
      adapter.Hold(static_cast<uint8_t>(i), t0 + us(c.charsAtUs[i]));
    const std::string out = adapter.Release(t0 + us(c.releaseAtUs));
    ASSERT_EQ(out.size(), c.released) << c.name;
    // Characters were held as their own indices, so the output must read 0, 1, 2 and so on.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(static_cast<uint8_t>(out[i]), i) << c.name;
    const auto next = adapter.NextRelease();
    EXPECT_EQ(next.has_value(), c.nextUs.has_value()) << c.name;
    if (next && c.nextUs) {
      EXPECT_EQ(*next, t0 + us(*c.nextUs)) << c.name;
    }
    // A second Release at the same time must return nothing.
    EXPECT_TRUE(adapter.Release(t0 + us(c.releaseAtUs)).empty()) << c.name << ": handed over twice";
  }
}

TEST(AdapterDelivery, EveryCharacterArrivesOnceAndInOrder) {
  AdapterDelivery adapter(us(1000));
  const Clock::time_point t0{};
  std::string got;
  // Release comes before each Hold as time moves on; the last release, 1000 µs after the final
  // time, flushes the held packet.
  for (int i = 0; i < 500; ++i) {
    const auto at = t0 + us(i * 87);
    got += adapter.Release(at);
    adapter.Hold(static_cast<uint8_t>(i), at);
  }
  got += adapter.Release(t0 + us(500 * 87 + 1000));
  ASSERT_EQ(got.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(static_cast<uint8_t>(got[static_cast<size_t>(i)]), static_cast<uint8_t>(i));
}

}  // namespace
}  // namespace sim
