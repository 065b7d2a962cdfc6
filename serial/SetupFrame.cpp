/*
 * Builds the boot program's setup frame: the rate becomes a count of doublings of 1200, parity and
 * stop bits follow their tags, and the last byte is the XOR of all bytes before it.
 */
#include "serial/SetupFrame.h"

namespace {
constexpr uint32_t kLowestRate = 1200;
constexpr int kMaxBaudIndex = 8;
}  // namespace

int BaudIndex(uint32_t rate) {
  uint64_t doubled = kLowestRate;
  int index = 0;
  // 9600 stops after three doublings (2400, 4800, 9600) and gives 3; any rate above 307200 stops
  // at the cap of 8.
  while (doubled < rate && index < kMaxBaudIndex) {
    doubled *= 2;
    ++index;
  }
  return index;
}

std::array<uint8_t, kSetupFrameSize> BuildSetupFrame(uint32_t baudRate, int parity, int stopBits) {
  std::array<uint8_t, kSetupFrameSize> frame = {
      kSetupFrameStart,
      kSpeedTag,
      static_cast<uint8_t>(BaudIndex(baudRate)),
      kParityTag,
      static_cast<uint8_t>(parity),
      kStopBitsTag,
      static_cast<uint8_t>(stopBits + 1),
      0,
  };
  for (int i = 0; i < kSetupFrameSize - 1; ++i) frame[kSetupFrameSize - 1] ^= frame[i];
  return frame;
}
