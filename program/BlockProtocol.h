#pragma once
// The block frame that carries image data (and the image checksum) to the loader,
// and the credit window that paces it.

#include <cstdint>

namespace program {

// Frame: start byte, length low, length high, 8-bit data sum, data.
inline constexpr uint8_t kBlockStart = 0xAA;
inline constexpr int kBlockHeaderSize = 4;
// The loader's receive FIFO: at most this many frame bytes, header included, may be
// on their way without a credit byte for them.
inline constexpr int kCreditWindow = 16;
// Characters still on their way to the loader when the host looks for its credits:
// the time they take on the line is the time the host has to wake and refill.
inline constexpr int kRefillMarginChars = 7;
inline constexpr int kMaxBlock = 1024;
// Write result of a frame whose data sum the loader found correct.
inline constexpr uint8_t kWriteOk = 0x99;
inline constexpr int kChecksumSize = 4;

inline constexpr int kCreditTimeoutMs = 3500;         // each credit byte and the write result
inline constexpr int kChecksumReplyTimeoutMs = 7000;  // each byte of the checksum reply

uint8_t DataSum(const uint8_t* data, int length);
// XOR of `words` little-endian 32-bit words starting at data.
uint32_t XorWords(const uint8_t* data, int words);
// Blocks travel in whole 32-bit words; the padding is zero bytes.
inline int PadToWord(int length) { return (length + 3) & ~3; }

}  // namespace program
