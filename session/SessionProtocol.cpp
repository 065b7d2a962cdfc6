/*
 * Builds the words of the loader's run parameter block and the XOR check byte of a loader frame.
 */
#include "session/SessionProtocol.h"

namespace session {
namespace {

constexpr uint32_t kWordLength8 = 3;
constexpr uint32_t kWordLength7 = 2;
constexpr uint32_t kParityOdd = 0x08;
constexpr uint32_t kParityEven = 0x18;
constexpr int kParityCodeOdd = 1;
constexpr int kParityCodeEven = 2;

void PutWordLe(uint8_t* at, uint32_t word) {
  // Least significant byte first: 0x00000811 becomes 11 08 00 00.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

uint32_t OptionWord(int openImages, int checkChecksum) {
  uint32_t option = kOptAlways;
  if (openImages & kMainOpen) option |= kOptMainImage;
  if (openImages & kOgmOpen) option |= kOptOgmImage;
  if (checkChecksum == 1) option |= kOptCheckChecksum;
  return option;
}

uint32_t LineFormatWord(int byteSize, int parity) {
  // Nonzero byte size gives code 3 and zero gives code 2. Odd parity adds 0x08 and even adds 0x18,
  // so 8 bits with even parity is 0x1B. Other parity codes add nothing.
  uint32_t format = byteSize != 0 ? kWordLength8 : kWordLength7;
  if (parity == kParityCodeOdd) format |= kParityOdd;
  if (parity == kParityCodeEven) format |= kParityEven;
  return format;
}

void PutRunParameters(uint8_t* payload, const RunParameters& params) {
  uint8_t* block = payload + kRunParamOffset;
  PutWordLe(block, params.option);
  PutWordLe(block + 4, params.mainLengthWord);
  PutWordLe(block + 8, params.ogmLengthWord);
  PutWordLe(block + 12, params.lineFormat);
}

uint8_t LoaderFrameCheck(const uint8_t* frame, int payloadLength) {
  uint8_t check = 0;
  // The inclusive bound covers the length byte and payload bytes 1..L, but not the check byte.
  for (int i = 0; i <= payloadLength; ++i) check ^= frame[i];
  return check;
}

}  // namespace session
