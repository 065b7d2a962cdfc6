#pragma once
// How a fuzz input becomes one run: eight header bytes choose the receiving path,
// the options, the images and the faults; every following pair of bytes is one
// target byte (its gap code, then its value).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/fuzz/VirtualLine.h"

namespace fuzz {

enum class Entry : uint8_t {
  WaitAck,
  DetectTarget,
  Synchronize,
  ReceiveFlashId,
  IdentifyAndErase,
  SendBlock,
  SendImage,
  DownloadLoader,
  RunFlashSequence,
  WholeSession,  // detection tick, then the download thread's body
  Count
};

inline constexpr size_t kHeaderSize = 8;

struct FuzzCase {
  Entry entry = Entry::WaitAck;
  bool checkChecksum = false;
  int openImages = 1;  // bit 0 main, bit 1 OGM; never 0
  bool iconic = false;
  bool continuous = false;
  int pass = 0;
  std::vector<uint8_t> mainImage;
  std::vector<uint8_t> ogmImage;
  bool truncated = false;    // the files report more bytes than they hold
  bool readFailure = false;  // the second read of an image file fails
  std::vector<uint8_t> block;  // for SendBlock: 4..1024 bytes, a multiple of 4
  LineFaults faults;
  std::vector<TargetByte> schedule;
};

FuzzCase Decode(const uint8_t* data, size_t size);

// The header that Decode reads back as the given choices; Seeds builds on it.
struct HeaderChoice {
  Entry entry;
  bool checkChecksum = true;
  int openImages = 3;
  int pass = 0;
  uint8_t mainSize = 0;  // size codes, see ImageSize
  uint8_t ogmSize = 0;
  uint8_t contentSeed = 1;
  bool iconic = false;
  bool continuous = false;
  int stopAtOperation = 0;  // 0: STOP is never pressed
};
std::vector<uint8_t> EncodeHeader(const HeaderChoice& choice);
size_t ImageSize(uint8_t code);
// The image bytes that a content seed gives.
std::vector<uint8_t> ImageBytes(size_t size, uint8_t seed, uint8_t salt);

}  // namespace fuzz
