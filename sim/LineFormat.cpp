/*
 * Models asynchronous serial framing: CharTime gives one character's wire time, ParityFromCode
 * maps setup-frame codes to parity letters, and Receive plays a receiver with its own framing
 * sampling the sender's levels. Receive builds those levels with Waveform, finds falling edges,
 * samples mid-bit in receiver bit times and collects one byte per start bit it accepts.
 */
#include "sim/LineFormat.h"

#include <cmath>

namespace sim {

std::chrono::nanoseconds CharTime(uint32_t baud) {
  if (baud == 0) return std::chrono::nanoseconds(0);
  // At 2400 baud, 10'000'000'000 / 2400 gives 4166666 ns; rate 0 gives zero wire time instead of
  // dividing.
  return std::chrono::nanoseconds(10'000'000'000LL / baud);
}

char ParityFromCode(int code) {
  static constexpr char kCodes[] = {'N', 'O', 'E', 'M', 'S'};
  // Codes outside 0..4 give 0, which is none of the parity letters.
  return code >= 0 && code < 5 ? kCodes[code] : 0;
}

namespace {

bool ParityBit(uint8_t data, int bits, char parity) {
  int ones = 0;
  for (int i = 0; i < bits; ++i) ones += (data >> i) & 1;
  switch (parity) {
    // Three data ones gets parity 0 under odd and 1 under even.
    case 'O': return (ones & 1) == 0;
    case 'E': return (ones & 1) != 0;
    case 'M': return true;
    default: return false;  // space
  }
}

// The sender's levels, one per bit time from the start bit on; idle (1) after.
std::vector<bool> Waveform(uint8_t byte, const LineFormat& f) {
  // The start bit comes first, then data least significant bit first.
  std::vector<bool> bits{false};
  for (int i = 0; i < f.dataBits; ++i) bits.push_back((byte >> i) & 1);
  if (f.parity != 'N') bits.push_back(ParityBit(byte, f.dataBits, f.parity));
  for (int i = 0; i < f.stopBits; ++i) bits.push_back(true);
  return bits;
}

}  // namespace

std::vector<uint8_t> Receive(uint8_t byte, const LineFormat& from, const LineFormat& to) {
  const uint8_t mask = static_cast<uint8_t>((1u << from.dataBits) - 1);
  if (from.baud == to.baud && from.dataBits == to.dataBits && from.parity == to.parity)
    return {static_cast<uint8_t>(byte & mask)};
  if (from.baud == 0 || to.baud == 0) return {};

  const std::vector<bool> wave = Waveform(byte, from);
  // Time in sender bit times; the receiver's bit lasts `rx` of them.
  const double rx = static_cast<double>(from.baud) / to.baud;
  auto level = [&](double t) {
    const auto k = static_cast<long>(std::floor(t));
    return k < 0 || k >= static_cast<long>(wave.size()) ? true : wave[static_cast<size_t>(k)];
  };
  // Falling edges happen only at whole sender bit times.
  auto nextEdge = [&](double after) -> long {
    for (long k = static_cast<long>(std::floor(after)) + 1; k < static_cast<long>(wave.size()); ++k)
      if (!wave[static_cast<size_t>(k)] && level(static_cast<double>(k) - 0.5)) return k;
    return -1;
  };

  std::vector<uint8_t> out;
  const int parityBits = to.parity == 'N' ? 0 : 1;
  long edge = 0;
  while (edge >= 0) {
    const double t0 = static_cast<double>(edge);
    if (level(t0 + 0.5 * rx)) {  // not a start bit after all
      edge = nextEdge(t0 + 0.5 * rx);
      continue;
    }
    uint8_t value = 0;
    for (int j = 0; j < to.dataBits; ++j)
      if (level(t0 + (1.5 + j) * rx)) value |= static_cast<uint8_t>(1u << j);
    out.push_back(value);
    // Searching resumes after the stop-bit sample: both 8N1, sender 2400 and receiver 9600 give rx
    // 0.25 and a search from t0 + 2.375.
    edge = nextEdge(t0 + (1.5 + to.dataBits + parityBits) * rx);
  }
  return out;
}

}  // namespace sim
