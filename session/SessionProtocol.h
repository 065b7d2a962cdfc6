#pragma once
// Bytes, frames and waits of the download session as the loader and the boot
// program expect them: the loader frames with their run parameter block, the
// identification and erase reports, and which image a programming pass carries.

#include <cstdint>

namespace session {

// Loader frame: length byte L (0..30), L payload bytes, XOR of the length byte and the payload.
inline constexpr int kLoaderPayloadMax = 30;
inline constexpr int kLoaderFrameMax = kLoaderPayloadMax + 2;

// Run parameter block, written over payload bytes 4..19 of the first loader frame only.
inline constexpr int kRunParamOffset = 4;
inline constexpr int kRunParamSize = 16;
inline constexpr uint32_t kOptMainImage = 0x001;
inline constexpr uint32_t kOptOgmImage = 0x002;
inline constexpr uint32_t kOptAlways = 0x010;
inline constexpr uint32_t kOptCheckChecksum = 0x800;
// The loader is told each image's length plus its checksum word.
inline constexpr uint32_t kChecksumWordSize = 4;

// Bits of the dialog's image-open flags (m_nOpenImages).
inline constexpr int kMainOpen = 0x1;
inline constexpr int kOgmOpen = 0x2;

// Bank codes that close the identification report.
inline constexpr uint8_t kBank0Code = 0x80;
inline constexpr uint8_t kBank1Code = 0x81;

// Per-byte waits of the session.
inline constexpr int kReportTimeoutMs = 3500;  // identification and erase report bytes
inline constexpr int kQuietReadMs = 700;       // the one read between erase and transfer

struct RunParameters {
  uint32_t option;
  uint32_t mainLengthWord;
  uint32_t ogmLengthWord;
  uint32_t lineFormat;
};

uint32_t OptionWord(int openImages, int checkChecksum);
// 16550 line control layout: word length code in bits 0-1, parity enable/even in bits 3-4.
uint32_t LineFormatWord(int byteSize, int parity);
// Writes the four words, least significant byte first, at payload[4..19].
void PutRunParameters(uint8_t* payload, const RunParameters& params);
// Check byte of a frame whose length byte is frame[0] and payload frame[1..L].
uint8_t LoaderFrameCheck(const uint8_t* frame, int payloadLength);

// The OGM image travels in pass 0 whenever it is open; every other pass carries the main image.
inline bool IsOgmPass(int pass, int openImages) { return pass == 0 && (openImages & kOgmOpen); }
// Whether a pass has an image at all (a single-image run has one pass).
inline bool PassHasImage(int pass, int openImages) {
  return IsOgmPass(pass, openImages) || pass == 1 || (openImages & kMainOpen);
}

// Erase report: a byte below the sector count moves the position to it (even backwards);
// any other byte leaves it where it was.
inline int ErasePositionAfter(int position, uint8_t report, int sectorCount) {
  return report < sectorCount ? report : position;
}

}  // namespace session
