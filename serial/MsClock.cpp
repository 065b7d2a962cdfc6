/*
 * Counts milliseconds from a steady-clock reading taken at static initialisation, so wall-clock
 * changes cannot move it.
 */
#include "serial/MsClock.h"

#include <chrono>

namespace {
const auto kProgramStart = std::chrono::steady_clock::now();
}

int64_t MsClock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               kProgramStart)
      .count();
}
