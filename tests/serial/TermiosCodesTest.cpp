// The line codes of the dialog translated to termios, and the setup frame.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "serial/SetupFrame.h"
#include "serial/TermiosCodes.h"

namespace {

// Codes outside the table give nullopt: byte sizes other than 5 to 8, parity above 4 and stop-bit
// codes above 2. Only the low byte of each code counts, so 8 + 256 gives CS8.
TEST(TermiosCodes, ParityAndStopBitCodesMapToControlFlags) {
  struct Case {
    int byteSize, parity, stopBits;
    std::optional<tcflag_t> flags;
  } cases[] = {
      {8, 0, 0, CS8},
      {7, 1, 0, CS7 | PARENB | PARODD},          // odd
      {8, 2, 0, CS8 | PARENB},                   // even
      {8, 3, 0, CS8 | PARENB | CMSPAR | PARODD},  // mark
      {8, 4, 0, CS8 | PARENB | CMSPAR},          // space
      {8, 0, 1, CS8 | CSTOPB},                   // one and a half becomes two
      {8, 0, 2, CS8 | CSTOPB},
      {5, 0, 0, CS5},
      {6, 0, 0, CS6},
      {8 + 256, 0 + 512, 0, CS8},  // only the low byte of each code counts
      {9, 0, 0, std::nullopt},
      {4, 0, 0, std::nullopt},
      {8, 5, 0, std::nullopt},
      {8, 0, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.byteSize << "/" << c.parity << "/" << c.stopBits);
    // Comparing two optionals makes nullopt match only nullopt, and any extra flag bit fails the
    // case.
    EXPECT_EQ(ControlFlagsForCodes(c.byteSize, c.parity, c.stopBits), c.flags);
  }
}

// Only rates found in the termios speed table map to a speed; 0 and 12345 do not.
TEST(TermiosCodes, StandardRatesHaveASpeedAndOthersNone) {
  EXPECT_EQ(SpeedForBaudRate(2400), std::optional<speed_t>(B2400));
  EXPECT_EQ(SpeedForBaudRate(115200), std::optional<speed_t>(B115200));
  EXPECT_EQ(SpeedForBaudRate(1200), std::optional<speed_t>(B1200));
  EXPECT_EQ(SpeedForBaudRate(0), std::nullopt);
  EXPECT_EQ(SpeedForBaudRate(12345), std::nullopt);
}

// The index is the smallest k with rate <= 1200 * 2^k, capped at 8. So 1201 gives 1, 9601 gives 4,
// 153600 (1200 * 128) gives 7, and 153601 gives 8.
TEST(SetupFrame, BaudIndexCountsDoublingsOf1200UpToEight) {
  struct Case {
    uint32_t rate;
    int index;
  } cases[] = {
      {0, 0},      {1200, 0},   {1201, 1},   {2400, 1},          {4800, 2},
      {9600, 3},   {9601, 4},   {19200, 4},  {38400, 5},         {57600, 6},
      {115200, 7}, {153600, 7}, {153601, 8}, {921600, 8},        {UINT32_MAX, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(BaudIndex(c.rate), c.index) << c.rate;
}

// The last byte is the XOR of the other seven: for 115200, 06^53^07^50^00^54^01 = 57. The rate
// field is BaudIndex (7 here), the stop field is the code plus one, and parity 0x104 is sent as
// 0x04.
TEST(SetupFrame, CarriesTaggedFieldsAndTheirXor) {
  struct Case {
    uint32_t rate;
    int parity, stopBits;
    std::array<uint8_t, 8> frame;
  } cases[] = {
      {115200, 0, 0, {0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57}},
      {57600, 2, 2, {0x06, 0x53, 0x06, 0x50, 0x02, 0x54, 0x03, 0x56}},
      {1200, 0x104, 0, {0x06, 0x53, 0x00, 0x50, 0x04, 0x54, 0x01, 0x54}},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildSetupFrame(c.rate, c.parity, c.stopBits), c.frame) << c.rate;
}

}  // namespace
