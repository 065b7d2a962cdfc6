#pragma once
// What the host puts on the line after the target is detected, counted from the
// protocol, and the time those bytes need at the session rate. A session can be
// no faster than its own bytes plus the fixed pause before each transfer.

#include <cstdint>

namespace bench {

inline constexpr double kLineBaud = 115200.0;
inline constexpr double kBitsPerChar = 10.0;  // start bit, 8 data bits, stop bit
// The one 700 ms read between the erase report and the first block frame.
inline constexpr double kPausePerPassSeconds = 0.7;

// Loader frames (length byte, payload, check byte) and the end frame 00 00.
uint64_t LoaderBytes(uint32_t loaderLength);
// The synchronisation request. The loader may also need the host's reply to its
// own request (one byte more); that byte is not counted.
inline constexpr uint64_t kSyncBytes = 1;
// Block frames of one image: header plus word-padded data of up to 1024 bytes each.
uint64_t DataPhaseBytes(uint32_t imageLength);
// The checksum frame that closes each image.
inline constexpr uint64_t kChecksumFrameBytes = 4 + 4;

// Seconds the line needs for `bytes` characters at the session rate.
inline double WireSeconds(uint64_t bytes) { return static_cast<double>(bytes) * kBitsPerChar / kLineBaud; }

struct Budget {
  uint64_t hostBytes = 0;  // everything the host sends after detection
  int passes = 0;
  double boundSeconds = 0;  // hostBytes on the wire plus the pause of every pass
};

// mainLength / ogmLength: 0 for an image that is not part of the run.
Budget SessionBudget(uint32_t loaderLength, uint32_t mainLength, bool withMain, uint32_t ogmLength,
                     bool withOgm);

}  // namespace bench
