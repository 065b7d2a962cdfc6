/*
 * Fills length bytes with the top byte of each successive xorshift32 state, seeded by seed.
 */
#include "bench/ImageBytes.h"

namespace bench {

std::vector<char> ImageBytes(uint32_t length, uint32_t seed) {
  std::vector<char> bytes(length);
  uint32_t x = seed;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace bench
