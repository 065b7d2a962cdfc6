#pragma once
// Inputs in which the target behaves as the loader and the boot program should,
// for every receiving path: the starting points of the fuzzing.

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Seed> Seeds();

}  // namespace fuzz
