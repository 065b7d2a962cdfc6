// libFuzzer entry points.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/Harness.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
  fuzz::InitQt((*argv)[0]);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunOne(data, size);
  return 0;
}
