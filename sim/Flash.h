#pragma once
// The SHARP LRS1806's flash as the loader drives it: two banks on a 16-bit bus,
// each with its own command state machine, status register and busy time.

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/BoardEvents.h"
#include "sim/Faults.h"

namespace sim {

enum class FlashTiming { Real, Fast, Zero };

class FlashObserver {
 public:
  virtual ~FlashObserver() = default;
  virtual void OnCommand(int bank, uint32_t offset, uint16_t command) = 0;
  virtual void OnErase(int bank, int sector, uint8_t status) = 0;
  virtual void OnProgram(int bank, uint32_t offset, uint8_t status) = 0;
};

class Flash {
 public:
  static constexpr uint32_t kBankBase[2] = {0x01000000, 0x01600000};
  static constexpr uint32_t kBankSize[2] = {0x600000, 0x200000};
  static constexpr uint16_t kManufacturer = 0x00B0, kDevice = 0x00B1;
  static constexpr uint8_t kReady = 0x80, kEraseError = 0x20, kProgramError = 0x10,
                           kVoltageError = 0x08, kLockedError = 0x02;

  Flash(FlashTiming timing, BoardEvents& events, FlashFaults faults);

  // Bus accesses at an offset into a bank; `size` is 1, 2 or 4 bytes.
  uint32_t Read(int bank, uint32_t offset, unsigned size);
  void Write(int bank, uint32_t offset, unsigned size, uint32_t value);

  void SetObserver(FlashObserver* observer) { observer_ = observer; }
  void Mute() { muted_ = true; }

  const std::vector<uint8_t>& Contents(int bank) const { return banks_[bank].data; }
  uint64_t WordsProgrammed() const { return wordsProgrammed_; }

  static int SectorCount(int bank);
  static int SectorOf(int bank, uint32_t offset);
  static uint32_t SectorStart(int bank, int sector);
  static uint32_t SectorSize(int bank, int sector);
  // What a board fresh from the factory holds: a pattern without 0xFF bytes.
  static uint8_t FreshByte(uint32_t offset) { return static_cast<uint8_t>(offset % 251); }

 private:
  using Clock = BoardEvents::Clock;
  enum class Mode { Array, Identifier, Status };
  enum class Pending { None, LockSetup, EraseSetup, ProgramSetup };
  struct Bank {
    std::vector<uint8_t> data;
    std::vector<bool> locked;
    Mode mode = Mode::Array;
    Pending pending = Pending::None;
    uint8_t status = 0;
    Clock::time_point busyUntil{};
    int busyPolls = 0;
  };

  uint16_t ReadHalf(Bank& bank, int index, uint32_t offset);
  void WriteHalf(Bank& bank, int index, uint32_t offset, uint16_t value);
  void Erase(Bank& bank, int index, uint32_t offset);
  void Program(Bank& bank, int index, uint32_t offset, uint16_t value);
  bool Busy(Bank& bank);
  Clock::duration EraseTime(uint32_t sectorSize) const;
  Clock::duration WordTime() const;

  FlashTiming timing_;
  BoardEvents& events_;
  FlashFaults faults_;
  Bank banks_[2];
  FlashObserver* observer_ = nullptr;
  bool muted_ = false;
  uint64_t wordsProgrammed_ = 0;
};

}  // namespace sim
