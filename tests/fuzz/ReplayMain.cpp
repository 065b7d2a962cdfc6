// The fuzz target without libFuzzer, for the test suite:
//   fuzz_replay [--generated N]   every seed must end as its target calls for
//                                 (success, or the termination STOP asks), then N inputs
//                                 from a fixed-seed stream of mutated seeds and
//                                 random bytes must break no rule;
//   fuzz_replay FILE|DIR...       replays inputs (for example a crash that
//                                 libFuzzer wrote; MORVEX_FUZZ_SHOW=1 prints what
//                                 each run did);
//   fuzz_replay --write-seeds DIR writes the seeds, a starting corpus for libFuzzer.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzCase.h"
#include "tests/fuzz/Harness.h"
#include "tests/fuzz/Seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr int kDefaultGenerated = 20000;
constexpr uint32_t kPrngSeed = 1;
constexpr size_t kMaxRandomLength = 400;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int WriteSeeds(const fs::path& dir) {
  fs::create_directories(dir);
  for (const fuzz::Seed& seed : fuzz::Seeds()) {
    std::ofstream out(dir / seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
      return 1;
    }
  }
  return 0;
}

int Replay(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i])) {
      for (const auto& entry : fs::directory_iterator(argv[i]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.emplace_back(argv[i]);
    }
    for (const fs::path& file : files) {
      const Bytes input = ReadFile(file);
      std::printf("%s: result %d\n", file.c_str(), fuzz::RunOne(input.data(), input.size()));
      ++count;
    }
  }
  std::printf("replayed %d inputs\n", count);
  return 0;
}

// One to four small changes of the kinds that move a target's answers around:
// another byte value, another gap, a cut, a byte more or less, other options.
Bytes Mutate(Bytes input, std::mt19937& rng) {
  auto pick = [&rng](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  const int changes = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < changes; ++k) {
    switch (rng() % 6) {
      case 0:  // a byte's value
        if (!input.empty()) input[pick(input.size())] = static_cast<uint8_t>(rng());
        break;
      case 1:  // a gap
        if (input.size() > fuzz::kHeaderSize + 1) {
          const size_t pairs = (input.size() - fuzz::kHeaderSize) / 2;
          input[fuzz::kHeaderSize + 2 * pick(pairs)] = static_cast<uint8_t>(rng());
        }
        break;
      case 2:  // the target falls silent
        input.resize(pick(input.size() + 1));
        break;
      case 3: {  // one byte more
        const size_t at = fuzz::kHeaderSize + 2 * pick((input.size() > fuzz::kHeaderSize ? (input.size() - fuzz::kHeaderSize) / 2 : 0) + 1);
        if (at <= input.size()) input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), {static_cast<uint8_t>(rng() % 8), static_cast<uint8_t>(rng())});
        break;
      }
      case 4:  // one byte less
        if (input.size() > fuzz::kHeaderSize + 2) {
          const size_t at = fuzz::kHeaderSize + 2 * pick((input.size() - fuzz::kHeaderSize) / 2);
          input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2, input.size())));
        }
        break;
      default:  // options, faults, the moment of STOP
        if (input.size() >= fuzz::kHeaderSize) input[1 + pick(fuzz::kHeaderSize - 1)] = static_cast<uint8_t>(rng());
        break;
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-seeds") return WriteSeeds(argv[2]);
  if (argc > 1 && std::string(argv[1]) != "--generated") return Replay(argc, argv);
  const int generated = argc > 2 ? std::atoi(argv[2]) : kDefaultGenerated;

  const std::vector<fuzz::Seed> seeds = fuzz::Seeds();
  for (const fuzz::Seed& seed : seeds) {
    const int result = fuzz::RunOne(seed.bytes.data(), seed.bytes.size());
    if (result != seed.expected) {
      std::fprintf(stderr, "seed %s: returned %d where its target calls for %d\n", seed.name.c_str(), result,
                   seed.expected);
      return 1;
    }
  }

  std::mt19937 rng(kPrngSeed);
  int successes = 0;
  for (int i = 0; i < generated; ++i) {
    Bytes input;
    if (i % 8 == 7) {
      input.resize(rng() % kMaxRandomLength);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
    } else {
      input = Mutate(seeds[rng() % seeds.size()].bytes, rng);
    }
    successes += fuzz::RunOne(input.data(), input.size());
  }
  std::printf("%zu seeds ended as their targets call for; %d generated inputs judged, %d of them ended in success\n",
              seeds.size(), generated, successes);
  return 0;
}
