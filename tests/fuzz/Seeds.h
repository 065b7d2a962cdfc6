#pragma once
// Inputs in which the target behaves as the loader and the boot program may, for
// every receiving path: the starting points of the fuzzing. Most end in success;
// those in which the user presses STOP end in the terminated session.

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
  int expected = 1;  // the result its receiving path must return
};

std::vector<Seed> Seeds();

}  // namespace fuzz
