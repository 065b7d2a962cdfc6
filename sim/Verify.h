#pragma once
// What a correctly programmed board holds: the image at its place in its bank,
// zero padding to a multiple of four, the checksum word right after, and erased
// bytes everywhere else in the area the loader erases.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ImageArea {
  int bank;
  uint32_t offset;     // where the image starts in its bank
  uint32_t erasedEnd;  // the loader erases the bank from 0 up to here
};

inline constexpr ImageArea kMainArea{0, 0, 0x600000};
inline constexpr ImageArea kOgmArea{1, 0xE0000, 0x1A0000};

// XOR of the little-endian words of the file, zero-padded to a multiple of four.
uint32_t ImageChecksum(const std::vector<uint8_t>& file);

struct Verdict {
  bool ok;
  std::string text;  // "ok (N bytes, checksum 0x...)" or where and how the bank differs
};

Verdict VerifyImage(const std::vector<uint8_t>& bank, const ImageArea& area, const std::vector<uint8_t>& file);

}  // namespace sim
