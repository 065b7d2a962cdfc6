#pragma once
// The rules a run is judged by. Each receiving path's result is checked against
// what the bytes it took from the line say it should be; every run is checked
// for bounded virtual time, exact time-outs, the system's own texts, warnings
// repeated in the status log, no checksum error once STOP has come, and block
// frames that carry exactly the image.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzCase.h"

class CDownloadSession;

namespace fuzz {

struct Outcome {
  bool portOpened = true;  // the harness's own OpenPort before the path
  int result = 0;
  int openImagesAtStart = 0;
  uint32_t id = 0;          // ReceiveFlashId
  bool detected = false;    // WholeSession: the download thread ran
  int pass = 0;             // SendImage
  int image = 0;            // SendImage: kMainImage or kOgmImage
  uint32_t checksum = 0;    // SendImage: what ComputeFileChecksum gave
  size_t checksumReads = 0;  // SendImage: image file reads ComputeFileChecksum made
};

// Which image a programming pass carries: the OGM image in pass 0 when it is open,
// the main image otherwise.
inline bool IsOgmPassOf(int pass, int openImages) { return pass == 0 && (openImages & 2); }
inline bool PassImageOpen(int pass, int openImages) {
  return (openImages & (IsOgmPassOf(pass, openImages) ? 2 : 1)) != 0;
}

[[noreturn]] void Fail(const std::string& why);

void Judge(const FuzzCase& c, const Outcome& o, CDownloadSession& engine);

}  // namespace fuzz
