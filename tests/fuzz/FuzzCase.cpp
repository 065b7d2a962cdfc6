/*
 * Turns raw fuzz bytes into a FuzzCase. Eight header bytes, with missing ones read as zero, pick
 * the entry path, option flags, image size codes, content seed, line faults and the STOP
 * operation. Every following byte pair becomes one scheduled target byte. Image contents come from
 * a seeded linear congruential generator, so the header alone fixes them. EncodeHeader writes a
 * header that Decode reads back as the given choices.
 */
#include "tests/fuzz/FuzzCase.h"

#include <iterator>

namespace fuzz {
namespace {

// Image sizes around the word and block boundaries, then anything up to about 3 KiB.
constexpr size_t kEdgeSizes[] = {0,    1,    2,    3,    4,    5,    6,    7,    8,
                                 12,   15,   16,   17,   20,   28,   32,   1020, 1021,
                                 1023, 1024, 1025, 1028, 2047, 2048, 2049, 3072};
// Codes below 64 index the 26 edge sizes cyclically, so code 30 gives index 4 and 4 bytes. From 64
// up the size is code * 12 plus the low two bits: code 64 gives 768 and code 255 gives 3063.
constexpr uint8_t kFirstLinearSizeCode = 64;
constexpr size_t kLinearSizeStep = 12;

// The write from which writes come out short.
constexpr int kShortWriteStarts[] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 30, 50, 80, 120};

// Header bytes.
enum : size_t { kEntry, kFlags, kMainSize, kOgmSize, kContent, kFaults, kStopLow, kStopHigh };
// Flag bits.
enum : uint8_t {
  kCheck = 0x01,
  kImagesShift = 1,
  kIconic = 0x08,
  kContinuous = 0x10,
  kPassOne = 0x20,
  kTruncated = 0x40,
  kReadFailure = 0x80,
};
// Two flag bits index this table, and code 3 repeats 3, so openImages is 1, 2 or 3 and never 0.
constexpr int kOpenImagesByCode[] = {1, 2, 3, 3};

}  // namespace

size_t ImageSize(uint8_t code) {
  if (code < kFirstLinearSizeCode) return kEdgeSizes[code % std::size(kEdgeSizes)];
  return code * kLinearSizeStep + (code & 3);
}

std::vector<uint8_t> ImageBytes(size_t size, uint8_t seed, uint8_t salt) {
  std::vector<uint8_t> bytes(size);
  if (seed == 0) return bytes;  // all zero
  // The salt gives the main image, the OGM image and the block different streams from the same
  // seed. Each step's top byte becomes one image byte.
  uint32_t state = seed * 2654435761u + salt;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

FuzzCase Decode(const uint8_t* data, size_t size) {
  uint8_t h[kHeaderSize] = {};
  // Bytes beyond a short input stay zero.
  for (size_t i = 0; i < kHeaderSize && i < size; ++i) h[i] = data[i];

  FuzzCase c;
  c.entry = static_cast<Entry>(h[kEntry] % static_cast<uint8_t>(Entry::Count));
  const uint8_t flags = h[kFlags];
  c.checkChecksum = flags & kCheck;
  c.openImages = kOpenImagesByCode[(flags >> kImagesShift) & 3];
  c.iconic = flags & kIconic;
  c.continuous = flags & kContinuous;
  c.pass = (flags & kPassOne) ? 1 : 0;
  c.truncated = flags & kTruncated;
  c.readFailure = flags & kReadFailure;
  c.mainImage = ImageBytes(ImageSize(h[kMainSize]), h[kContent], 0);
  c.ogmImage = ImageBytes(ImageSize(h[kOgmSize]), h[kContent], 1);
  // The block length is 4 * (1 + code), so it lies between 4 and 1024 and is a multiple of 4.
  c.block = ImageBytes(4 * (1 + h[kMainSize]), h[kContent], 2);
  c.faults.openFailsAt = h[kFaults] & 3;
  c.faults.settingsFailAt = (h[kFaults] >> 2) & 3;
  // The high four bits index the 16 short-write starts.
  c.faults.shortWritesFrom = kShortWriteStarts[h[kFaults] >> 4];
  c.faults.stopAtOperation = h[kStopLow] | h[kStopHigh] << 8;

  // A trailing odd byte is ignored.
  for (size_t i = kHeaderSize; i + 1 < size; i += 2) c.schedule.push_back(TargetByte{data[i], data[i + 1]});
  return c;
}

std::vector<uint8_t> EncodeHeader(const HeaderChoice& choice) {
  std::vector<uint8_t> h(kHeaderSize, 0);
  h[kEntry] = static_cast<uint8_t>(choice.entry);
  // Any count other than 1 or 2 encodes as 3. The truncation, read-failure and fault bits are left
  // zero.
  const int imagesCode = choice.openImages == 1 ? 0 : choice.openImages == 2 ? 1 : 2;
  h[kFlags] = static_cast<uint8_t>((choice.checkChecksum ? kCheck : 0) | imagesCode << kImagesShift |
                                   (choice.iconic ? kIconic : 0) | (choice.continuous ? kContinuous : 0) |
                                   (choice.pass ? kPassOne : 0));
  h[kMainSize] = choice.mainSize;
  h[kOgmSize] = choice.ogmSize;
  h[kContent] = choice.contentSeed;
  h[kStopLow] = static_cast<uint8_t>(choice.stopAtOperation);
  h[kStopHigh] = static_cast<uint8_t>(choice.stopAtOperation >> 8);
  return h;
}

}  // namespace fuzz
