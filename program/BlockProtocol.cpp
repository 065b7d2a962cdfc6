/*
 * Computes the frame's 8-bit data sum, wrapping mod 256, and the XOR of little-endian 32-bit
 * words.
 */
#include "program/BlockProtocol.h"

namespace program {

uint8_t DataSum(const uint8_t* data, int length) {
  uint8_t sum = 0;
  for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

uint32_t XorWords(const uint8_t* data, int words) {
  uint32_t x = 0;
  for (int w = 0; w < words; ++w) {
    const uint8_t* b = data + 4 * w;
    // Example: bytes 01 02 03 04 form 0x04030201.
    x ^= uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  return x;
}

}  // namespace program
