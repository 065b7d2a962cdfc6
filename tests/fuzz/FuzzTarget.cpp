// libFuzzer entry point.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/Harness.h"

// Runs one input and returns 0; a broken rule aborts inside RunOne instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunOne(data, size);
  return 0;
}
