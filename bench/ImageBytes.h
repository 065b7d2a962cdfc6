#pragma once
// Image bytes from a fixed xorshift sequence: every run sends the same images.

#include <cstdint>
#include <vector>

namespace bench {

std::vector<char> ImageBytes(uint32_t length, uint32_t seed);

}  // namespace bench
