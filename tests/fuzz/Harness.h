#pragma once
// One fuzz input, end to end: decode it, run the chosen receiving path of the
// real engine on the virtual line, and judge what the host did. A broken rule
// prints what went wrong and aborts, which both libFuzzer and the replay test
// report as a failure.

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Returns the result of the receiving path (1 or 0).
int RunOne(const uint8_t* data, size_t size);

}  // namespace fuzz
