#pragma once
// The board's resident boot program: answers the detection handshake at 2400
// baud, moves to the rate the setup frame names, takes the loader in small
// checked frames and hands the assembled image over to be started at address 0.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/EventLog.h"
#include "sim/Faults.h"
#include "sim/Uart.h"

namespace sim {

class BootProgram {
 public:
  static constexpr uint8_t kProbe = 0x28, kAck = 0x06, kNak = 0x15;
  static constexpr size_t kSetupSize = 8;
  static constexpr size_t kMaxPayload = 30;
  static constexpr size_t kMaxImage = 256 * 1024;  // the board's RAM
  static const LineFormat kDetectionFormat;

  BootProgram(Uart& uart, BootFaults faults, const EventLog& log);

  // Runs until a loader has been received whole; nothing when the board is aborted.
  std::optional<std::vector<uint8_t>> Run();

 private:
  enum class Step { Again, Detected, Done, Aborted };
  Step Detect();
  Step Download();
  std::vector<uint8_t> Acknowledgement() const;
  bool BackToDetection();

  Uart& uart_;
  BootFaults faults_;
  const EventLog& log_;
  std::vector<uint8_t> image_;
};

}  // namespace sim
