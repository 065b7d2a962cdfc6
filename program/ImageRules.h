#pragma once
// What an image must satisfy before a run may start: the flash area it goes into
// and, when asked, the tag its file name carries. One rule set for the window,
// the engine and the command line.

#include <QString>

#include <cstdint>

namespace program {

// Bytes of flash the loader erases for each image.
inline constexpr uint32_t kMainFlashArea = 6u << 20;
inline constexpr uint32_t kOgmFlashArea = 0xC0000;

inline constexpr uint32_t FlashArea(bool ogm) { return ogm ? kOgmFlashArea : kMainFlashArea; }

// The image goes out in words and is followed by its checksum word.
bool FitsFlash(uint64_t length, uint32_t area);

// "Check FileName": the tag is searched in the file name only, case-sensitively;
// the two images accept different ones.
bool HasFileNameTag(const QString& fileName, bool ogm);
// The warning for a name without its tag.
QString FileNameTagError(bool ogm);

}  // namespace program
