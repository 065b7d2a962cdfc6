/*
 * Supplies test scaffolding: a temporary folder that lasts for one object's lifetime, a filled-in
 * board row at a chosen offset and length, and a helper that overwrites a file with given text.
 */
#include "tests/record/RecordFixtures.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace record::test {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvex-record-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's writable
  // buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // Errors are swallowed so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

BoardRow Board(const std::string& port, double startSecond, double totalSeconds, const std::string& result) {
  using std::chrono::duration_cast;
  using Seconds = std::chrono::duration<double>;
  // 2025-03-01T08:00:00Z
  const Clock::time_point origin{std::chrono::seconds(1740816000)};
  BoardRow row;
  row.start = origin + duration_cast<Clock::duration>(Seconds(startSecond));
  row.end = row.start + duration_cast<Clock::duration>(Seconds(totalSeconds));
  row.host = "bench-1";
  row.port = port;
  row.device = "/dev/ttyUSB0";
  row.mode = "Binary + Ogm";
  row.main = ImageRecord{"K47_main.axf", 6291452, 0xDEADBEEF};
  row.ogm = ImageRecord{"k47_bank1.ogm", 786428, 0x00C0FFEE};
  row.result = result;
  row.verified = result == kResultOk;
  row.loaderSeconds = 2.5;
  row.eraseSeconds = 40.25;
  // Loader, erase and checksum add up to 50 s, so the phases sum to the total: 600 s gives 550 s
  // of transfer.
  row.transferSeconds = totalSeconds - 50;
  row.checksumSeconds = 7.25;
  row.totalSeconds = totalSeconds;
  return row;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace record::test
