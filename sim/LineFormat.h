#pragma once
// Character framing on an asynchronous serial line, and what a receiver set to
// another framing makes of a character.

#include <chrono>
#include <cstdint>
#include <vector>

namespace sim {

struct LineFormat {
  uint32_t baud = 2400;
  int dataBits = 8;    // 5..8
  char parity = 'N';   // N, O, E, M (mark) or S (space)
  int stopBits = 1;    // 1 or 2

  bool operator==(const LineFormat&) const = default;
};

// Time one character occupies on the wire: ten bit times, whatever the framing.
std::chrono::nanoseconds CharTime(uint32_t baud);

// The characters a receiver framed as `to` takes from one character sent framed
// as `from` on an otherwise idle line. Identical framings give the byte back;
// a mismatched rate gives garbage, no character (a start bit too short to be
// taken for one) or several (a slow character read by a fast receiver).
std::vector<uint8_t> Receive(uint8_t byte, const LineFormat& from, const LineFormat& to);

// Parity codes of the boot program's setup frame: 0 none, 1 odd, 2 even, 3 mark, 4 space.
char ParityFromCode(int code);

}  // namespace sim
