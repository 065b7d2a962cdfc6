#pragma once
// Constant target facts carried by the host: the loader images (built from
// loader/firmware) and the number of sectors the loader erases in each bank.

#include <cstdint>

namespace loader {

inline constexpr int kLoaderCount = 1;
extern const uint8_t* const kLoaderImages[kLoaderCount];
extern const uint32_t kLoaderLengths[kLoaderCount];

// Indexed by bank index: 0 = the main image's bank, 1 = the OGM image's bank.
inline constexpr uint32_t kSectorCounts[2] = {103, 26};

}  // namespace loader
