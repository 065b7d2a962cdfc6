#pragma once
#include <cstdint>

// Monotonic milliseconds since program start; the time base of every time-out
// and elapsed time. (std::clock() counts CPU time on Linux and would never reach
// a deadline while the thread sleeps in poll().)
int64_t MsClock();
