// The loader image as the host carries it: the stored header that the boot
// program and the host rely on, and the table matching the built binary.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "loader/LoaderTable.h"

namespace {

constexpr uint32_t kRamWindow = 64 * 1024;  // code, data, bss and stack live here

std::vector<uint8_t> StoredImage() {
  return {loader::kLoaderImages[0], loader::kLoaderImages[0] + loader::kLoaderLengths[0]};
}

uint32_t WordAt(const std::vector<uint8_t>& image, size_t offset) {
  return image.at(offset) | image.at(offset + 1) << 8 | image.at(offset + 2) << 16 |
         static_cast<uint32_t>(image.at(offset + 3)) << 24;
}

// Address the linker map gives a symbol assigned in the linker script, or 0.
uint32_t MapSymbol(std::istream& map, const std::string& symbol) {
  std::string line;
  while (std::getline(map, line)) {
    std::istringstream fields(line);
    std::string address;
    std::string name;
    if (fields >> address >> name && name == symbol && address.rfind("0x", 0) == 0)
      return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  }
  return 0;
}

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LoaderImage, FirstInstructionIsTheBranchOverTheParameterBlock) {
  const auto image = StoredImage();
  ASSERT_GE(image.size(), 24u);
  EXPECT_EQ(image[0], 0x04);
  EXPECT_EQ(image[1], 0x00);
  EXPECT_EQ(image[2], 0x00);
  EXPECT_EQ(image[3], 0xEA);
  // ARM B, condition "always": target = instruction + 8 + 4 * signed offset.
  const uint32_t branch = WordAt(image, 0);
  EXPECT_EQ(branch >> 24, 0xEAu);
  EXPECT_EQ(8 + 4 * (branch & 0x00FFFFFF), 24u);
}

struct StoredWord {
  const char* name;
  size_t offset;
  uint32_t value;
};
void PrintTo(const StoredWord& w, std::ostream* os) { *os << w.name; }

class LoaderHeaderWord : public testing::TestWithParam<StoredWord> {};

TEST_P(LoaderHeaderWord, HoldsItsStoredValue) {
  EXPECT_EQ(WordAt(StoredImage(), GetParam().offset), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    StoredHeader, LoaderHeaderWord,
    testing::Values(StoredWord{"OptionWord", 4, 0}, StoredWord{"MainLengthWord", 8, 0},
                    StoredWord{"OgmLengthWord", 12, 0},
                    StoredWord{"LineFormatWordHoldsUartAddress", 16, 0x04001400},
                    StoredWord{"WordAfterTheBlock", 20, 0x04001500}),
    [](const testing::TestParamInfo<StoredWord>& info) { return info.param.name; });

TEST(LoaderImage, TableHoldsTheBuiltBinaryByteForByte) {
  const auto built = ReadFile(MORVEX_LOADER_BIN);
  ASSERT_FALSE(built.empty()) << MORVEX_LOADER_BIN;
  EXPECT_EQ(loader::kLoaderLengths[0], built.size());
  EXPECT_EQ(StoredImage(), built);
}

TEST(LoaderImage, LengthTakesMoreThanOneLoaderFrame) {
  // The loader download always sends a full first frame carrying the parameter block.
  EXPECT_GT(loader::kLoaderLengths[0], 30u);
}

TEST(LoaderImage, ImageBssAndStackStayInsideTheFirst64KiB) {
  std::ifstream map(MORVEX_LOADER_MAP);
  ASSERT_TRUE(map) << MORVEX_LOADER_MAP;
  const uint32_t bss_end = MapSymbol(map, "__bss_end");
  const uint32_t stack_top = MapSymbol(map, "__stack_top");
  EXPECT_GE(bss_end, loader::kLoaderLengths[0]);
  EXPECT_GT(stack_top, bss_end);
  EXPECT_LE(stack_top, kRamWindow);
}

TEST(SectorCountTable, CoversTheWholeMainBankAndTheOgmArea) {
  constexpr uint32_t kSmallSectors = 8;  // of 8 KiB at the bottom of bank 0
  const uint32_t main_erased =
      kSmallSectors * 0x2000 + (loader::kSectorCounts[0] - kSmallSectors) * 0x10000;
  const uint32_t ogm_erased = loader::kSectorCounts[1] * 0x10000;
  EXPECT_EQ(main_erased, 6u * 1024 * 1024);
  // The OGM image starts at bank offset 0xE0000 and may take 0xC0000 bytes with its checksum.
  EXPECT_EQ(ogm_erased, 0xE0000u + 0xC0000u);
}

}  // namespace
