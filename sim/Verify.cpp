/*
 * Checks a flash bank byte by byte against what the loader should leave: the image at its offset,
 * zero padding up to a multiple of four, the little-endian checksum word right after, and 0xFF
 * everywhere else below erasedEnd. ImageChecksum feeds both the expected checksum bytes and the
 * success text, and VerifyImage stops at the first byte that differs.
 */
#include "sim/Verify.h"

#include <cstdio>

namespace sim {

namespace {
constexpr uint8_t kErased = 0xFF;

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}
}  // namespace

uint32_t ImageChecksum(const std::vector<uint8_t>& file) {
  uint32_t sum = 0;
  // Byte i lands in byte lane i % 4, which is the same as XOR-ing little-endian words; bytes 01 02
  // 03 04 05 give 0x04030201 ^ 0x00000005 = 0x04030204, and zero padding adds nothing.
  for (size_t i = 0; i < file.size(); ++i) sum ^= static_cast<uint32_t>(file[i]) << (8 * (i % 4));
  return sum;
}

Verdict VerifyImage(const std::vector<uint8_t>& bank, const ImageArea& area, const std::vector<uint8_t>& file) {
  // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
  const size_t padded = (file.size() + 3) & ~size_t{3};
  const uint32_t checksum = ImageChecksum(file);
  // Image, padding and checksum word must all end by erasedEnd, and erasedEnd must lie inside the
  // bank, so that bank[at] below never reads past the end.
  if (area.offset + padded + 4 > area.erasedEnd || area.erasedEnd > bank.size())
    return {false, "image of " + std::to_string(file.size()) + " bytes does not fit the erased area"};

  for (size_t at = 0; at < area.erasedEnd; ++at) {
    const size_t rel = at - area.offset;  // wraps below the image: then beyond every range
    uint8_t expected = kErased;
    const char* what = "erased area";
    if (at >= area.offset && rel < file.size()) {
      expected = file[rel];
      what = "image";
    } else if (at >= area.offset && rel < padded) {
      expected = 0;
      what = "padding";
    } else if (at >= area.offset && rel < padded + 4) {
      // rel - padded runs 0 to 3 and picks the checksum's bytes lowest first.
      expected = static_cast<uint8_t>(checksum >> (8 * (rel - padded)));
      what = "checksum word";
    }
    if (bank[at] != expected)
      return {false, std::string(what) + " differs at bank " + std::to_string(area.bank) + " offset " +
                         Hex(static_cast<uint32_t>(at), 6) + ": " + Hex(bank[at], 2) + ", expected " +
                         Hex(expected, 2)};
  }
  return {true, "ok (" + std::to_string(file.size()) + " bytes, checksum " + Hex(checksum, 8) + ")"};
}

}  // namespace sim
