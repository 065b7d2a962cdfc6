#pragma once
// One board that reached detection, as the production record keeps it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace record {

using Clock = std::chrono::system_clock;

// The result of a board that was programmed and verified; anything else is the
// failure or termination text exactly as the status list showed it.
inline constexpr const char* kResultOk = "ok";

struct ImageRecord {
  std::string name;  // file name as the status list shows it, without the folder
  int64_t size = 0;  // bytes
  uint32_t checksum = 0;
  bool operator==(const ImageRecord&) const = default;
};

struct BoardRow {
  Clock::time_point start;  // detection; kept to the millisecond
  Clock::time_point end;
  std::string host;
  std::string port;    // as the user named it: "COM1" or a device path
  std::string device;  // the device path opened
  std::string mode;    // "Binary + Ogm", "Binary Only" or "Ogm Only" (see ModeName)
  std::optional<ImageRecord> main;  // empty when the run does not program that image
  std::optional<ImageRecord> ogm;
  std::string result;  // kResultOk or the failure text
  // The board's flash was read back and matched the images ("Check Checksum"
  // on). A board can end ok without it: programmed, not verified.
  bool verified = false;
  // Seconds per phase, both images together; 0 for a phase the board never reached.
  double loaderSeconds = 0;
  double eraseSeconds = 0;
  double transferSeconds = 0;
  double checksumSeconds = 0;
  double totalSeconds = 0;

  bool Ok() const { return result == kResultOk; }
  bool operator==(const BoardRow&) const = default;
};

// The mode's text for the window's mode number (0, 1, 2); empty for any other.
std::string ModeName(int nMode);

}  // namespace record
