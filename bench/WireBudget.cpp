/*
 * Counts the bytes each protocol part puts on the line and adds them into a session total and a
 * time bound.
 */
#include "bench/WireBudget.h"

namespace bench {

namespace {
constexpr uint64_t kLoaderPayload = 30;
constexpr uint64_t kLoaderFrameOverhead = 2;  // length byte and check byte
constexpr uint64_t kEndFrame = 2;
constexpr uint64_t kBlock = 1024;
constexpr uint64_t kBlockHeader = 4;

uint64_t PadToWord(uint64_t n) { return (n + 3) & ~uint64_t{3}; }
}  // namespace

uint64_t LoaderBytes(uint32_t loaderLength) {
  // Rounds up: 100 loader bytes need 4 frames, giving 100 + 8 + 2 = 110.
  const uint64_t frames = (loaderLength + kLoaderPayload - 1) / kLoaderPayload;
  return loaderLength + frames * kLoaderFrameOverhead + kEndFrame;
}

uint64_t DataPhaseBytes(uint32_t imageLength) {
  const uint64_t fullBlocks = imageLength / kBlock;
  const uint64_t rest = imageLength % kBlock;
  uint64_t bytes = fullBlocks * (kBlockHeader + kBlock);
  // A partial block is padded to a word: 2501 bytes give 2 × 1028 + 4 + 456 = 2516.
  if (rest != 0) bytes += kBlockHeader + PadToWord(rest);
  return bytes;
}

Budget SessionBudget(uint32_t loaderLength, uint32_t mainLength, bool withMain, uint32_t ogmLength,
                     bool withOgm) {
  Budget b;
  b.hostBytes = LoaderBytes(loaderLength) + kSyncBytes;
  if (withMain) {
    b.hostBytes += DataPhaseBytes(mainLength) + kChecksumFrameBytes;
    ++b.passes;
  }
  if (withOgm) {
    b.hostBytes += DataPhaseBytes(ogmLength) + kChecksumFrameBytes;
    ++b.passes;
  }
  // Each pass adds the fixed 0.7 s pause on top of the wire time.
  b.boundSeconds = WireSeconds(b.hostBytes) + kPausePerPassSeconds * b.passes;
  return b;
}

}  // namespace bench
