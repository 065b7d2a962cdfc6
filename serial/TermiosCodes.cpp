/*
 * Turns the dialog's line values into termios. A rate is looked up in a fixed table of the
 * kernel's speed constants. Data bits, parity and stop bits are ORed into control flags. Any value
 * outside the known codes gives no result.
 */
#include "serial/TermiosCodes.h"

#include <array>
#include <utility>

namespace {

// Only exact rates match, so a rate such as 14400 gives no speed rather than the nearest one.
constexpr std::array<std::pair<uint32_t, speed_t>, 30> kSpeeds = {{
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

enum ParityCode : uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
enum StopBitsCode : uint8_t { kOne = 0, kOneAndHalf = 1, kTwo = 2 };

}  // namespace

std::optional<speed_t> SpeedForBaudRate(uint32_t baudRate) {
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baudRate) return speed;
  }
  return std::nullopt;
}

std::optional<tcflag_t> ControlFlagsForCodes(int byteSize, int parity, int stopBits) {
  tcflag_t flags = 0;
  // The cast keeps only the low byte, so 264 (0x108) is read as 8 data bits; parity and stop bits
  // are cut the same way.
  switch (static_cast<uint8_t>(byteSize)) {
    case 5: flags |= CS5; break;
    case 6: flags |= CS6; break;
    case 7: flags |= CS7; break;
    case 8: flags |= CS8; break;
    default: return std::nullopt;
  }
  switch (static_cast<uint8_t>(parity)) {
    case kNone: break;
    case kOdd: flags |= PARENB | PARODD; break;
    // Even parity is PARENB alone, because PARODD left clear selects even.
    case kEven: flags |= PARENB; break;
    // Mark and space are the stick parities: CMSPAR with odd selecting a 1.
    case kMark: flags |= PARENB | CMSPAR | PARODD; break;
    case kSpace: flags |= PARENB | CMSPAR; break;
    default: return std::nullopt;
  }
  switch (static_cast<uint8_t>(stopBits)) {
    case kOne: break;
    // termios has no one and a half stop bits; two is the nearest a receiver accepts.
    case kOneAndHalf:
    case kTwo: flags |= CSTOPB; break;
    default: return std::nullopt;
  }
  return flags;
}
