#pragma once
// The board's ARM7TDMI-class processor: Unicorn running the received loader
// from RAM at address 0, with the UART, the indicator outputs and the flash
// banks as memory-mapped devices. The engine is owned here and released on
// every path.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/BoardEvents.h"
#include "sim/EventLog.h"
#include "sim/Flash.h"
#include "sim/Uart.h"

struct uc_struct;

namespace sim {

class Cpu {
 public:
  static constexpr uint32_t kRamSize = 256 * 1024;
  static constexpr uint32_t kDevicePage = 0x04001000, kDevicePageSize = 0x1000;
  static constexpr uint32_t kIndicator = 0x04001800;

  // Throws std::runtime_error when the engine cannot be set up.
  Cpu(Uart& uart, Flash& flash, BoardEvents& events, const EventLog& log,
      std::function<void(uint32_t)> onIndicator);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Places the image at address 0 (throws when it does not fit the RAM).
  void Load(const std::vector<uint8_t>& image);

  struct Result {
    bool ok;            // stopped on request (or abort), not by an emulation error
    std::string error;  // the engine's words otherwise
    uint32_t pc;
  };
  // Runs from address 0 until RequestStop(), an abort or an emulation error.
  Result Run();
  // Safe from any thread and from device callbacks: the CPU stops at the next
  // block boundary, so no device access is lost or repeated.
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  uint64_t Instructions() const { return instructions_; }

 private:
  struct BankPort {
    Cpu* cpu;
    int bank;
  };
  static void OnBlock(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static uint64_t DeviceRead(uc_struct* uc, uint64_t offset, unsigned size, void* self);
  static void DeviceWrite(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t FlashRead(uc_struct* uc, uint64_t offset, unsigned size, void* port);
  static void FlashWrite(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* port);
  void Check(int err, const char* what);

  Uart& uart_;
  Flash& flash_;
  BoardEvents& events_;
  const EventLog& log_;
  std::function<void(uint32_t)> onIndicator_;
  uc_struct* uc_ = nullptr;
  size_t blockHook_ = 0;
  BankPort ports_[2];
  std::atomic<bool> stop_{false};
  uint64_t instructions_ = 0;
};

}  // namespace sim
