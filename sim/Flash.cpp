/*
 * Models two flash banks as byte arrays, each with its own command state machine. Write splits bus
 * writes into 16-bit cycles for WriteHalf, which either takes a command or finishes a pending
 * two-cycle lock, erase or program. Read answers from the array, the status register or identifier
 * space according to the bank's mode. Erase and program set a busy deadline scaled by FlashTiming;
 * until it passes, reads give status without the ready bit and only read-status is taken. Lock
 * bits and injected FlashFaults pick the error bits, and an optional observer hears of commands,
 * erases and programs.
 */
#include "sim/Flash.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t kSmallSector = 0x2000, kLargeSector = 0x10000;
constexpr int kSmallSectors = 8;  // bank 0 starts with eight 8 KiB sectors
constexpr uint32_t kLockStatusOffset = 4;  // in read-identifier mode, per sector
// Status reads while busy before the CPU sleeps out the rest of the operation.
constexpr int kBusyPolls = 8;

enum : uint16_t {
  kCmdReadArray = 0xFF, kCmdReadId = 0x90, kCmdReadStatus = 0x70, kCmdClearStatus = 0x50,
  kCmdLockSetup = 0x60, kCmdEraseSetup = 0x20, kCmdProgram = 0x40, kCmdProgramAlt = 0x10,
  kCmdConfirm = 0xD0, kCmdLockSet = 0x01,
};

template <typename T>
bool Contains(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
}  // namespace

int Flash::SectorCount(int bank) { return bank == 0 ? 103 : 32; }

// Bank 0's eight small sectors together span one large sector, hence the -1. Offset 0x10000 gives
// sector 8, and 0x25000 gives 7 + 2 = 9.
int Flash::SectorOf(int bank, uint32_t offset) {
  if (bank == 0 && offset < kSmallSectors * kSmallSector) return static_cast<int>(offset / kSmallSector);
  if (bank == 0) return kSmallSectors - 1 + static_cast<int>(offset / kLargeSector);
  return static_cast<int>(offset / kLargeSector);
}

uint32_t Flash::SectorStart(int bank, int sector) {
  if (bank == 0 && sector < kSmallSectors) return static_cast<uint32_t>(sector) * kSmallSector;
  // This is the inverse of SectorOf, so sector 8 of bank 0 starts at (8 - 8 + 1) * 0x10000 =
  // 0x10000.
  if (bank == 0) return static_cast<uint32_t>(sector - kSmallSectors + 1) * kLargeSector;
  return static_cast<uint32_t>(sector) * kLargeSector;
}

uint32_t Flash::SectorSize(int bank, int sector) {
  return bank == 0 && sector < kSmallSectors ? kSmallSector : kLargeSector;
}

Flash::Flash(FlashTiming timing, BoardEvents& events, FlashFaults faults)
    : timing_(timing), events_(events), faults_(std::move(faults)) {
  for (int b = 0; b < 2; ++b) {
    banks_[b].data.resize(kBankSize[b]);
    for (uint32_t i = 0; i < kBankSize[b]; ++i) banks_[b].data[i] = FreshByte(i);
    banks_[b].locked.assign(static_cast<size_t>(SectorCount(b)), true);  // locked at power-on
  }
}

Flash::Clock::duration Flash::EraseTime(uint32_t sectorSize) const {
  using std::chrono::milliseconds;
  const Clock::duration real = sectorSize == kSmallSector ? milliseconds(300) : milliseconds(900);
  switch (timing_) {
    case FlashTiming::Real: return real;
    // Fast divides by 20, so a 900 ms erase takes 45 ms.
    case FlashTiming::Fast: return real / 20;
    case FlashTiming::Zero: return {};
  }
  return {};
}

Flash::Clock::duration Flash::WordTime() const {
  using std::chrono::nanoseconds;
  switch (timing_) {
    case FlashTiming::Real: return nanoseconds(12'000);
    case FlashTiming::Fast: return nanoseconds(600);
    case FlashTiming::Zero: return {};
  }
  return {};
}

bool Flash::Busy(Bank& bank) {
  // A default time point means idle; clearing the deadline once it has passed lets later calls
  // skip the clock.
  if (bank.busyUntil == Clock::time_point{}) return false;
  if (Clock::now() < bank.busyUntil) return true;
  bank.busyUntil = {};
  return false;
}

uint32_t Flash::Read(int index, uint32_t offset, unsigned size) {
  Bank& bank = banks_[index];
  // Array reads on an idle bank assemble little-endian bytes directly and stop at the bank end. A
  // 4-byte read at the last two bytes gets zero in its upper half.
  if (bank.mode == Mode::Array && !Busy(bank)) {
    uint32_t value = 0;
    for (unsigned i = 0; i < size && offset + i < bank.data.size(); ++i)
      value |= static_cast<uint32_t>(bank.data[offset + i]) << (8 * i);
    return value;
  }
  if (size == 4)
    return ReadHalf(bank, index, offset) | (static_cast<uint32_t>(ReadHalf(bank, index, offset + 2)) << 16);
  const uint16_t half = ReadHalf(bank, index, offset & ~1u);
  // A byte read picks one half of the word by address parity: offset 3 reads the word at 2,
  // shifted right by 8.
  return size == 1 ? (half >> (8 * (offset & 1))) & 0xFF : half;
}

uint16_t Flash::ReadHalf(Bank& bank, int index, uint32_t offset) {
  if (Busy(bank)) {
    // The CPU polls for ready: after a few polls, let the rest of the time pass.
    if (++bank.busyPolls >= kBusyPolls) {
      bank.busyPolls = 0;
      events_.SleepUntil(bank.busyUntil);
    }
    // While still busy the status is returned without kReady, so the loader keeps polling.
    if (Busy(bank)) return bank.status;
  }
  // Any read on an idle bank restarts the poll count.
  bank.busyPolls = 0;
  switch (bank.mode) {
    case Mode::Array: return static_cast<uint16_t>(bank.data[offset] | (bank.data[offset + 1] << 8));
    case Mode::Status: return bank.status | kReady;
    case Mode::Identifier: {
      if (offset == 0 || offset == 2) {
        // wrongId replaces the whole value, with its low half at offset 0 and high half at 2. By
        // default offset 0 reads kManufacturer and offset 2 reads kDevice.
        const uint32_t id = faults_.wrongId.value_or((uint32_t{kDevice} << 16) | kManufacturer);
        return static_cast<uint16_t>(offset == 0 ? id : id >> 16);
      }
      const int sector = SectorOf(index, offset);
      // Each sector's lock word sits 4 bytes past its start and reads 1 while the sector is
      // locked.
      if (offset - SectorStart(index, sector) == kLockStatusOffset)
        return bank.locked[static_cast<size_t>(sector)] ? 1 : 0;
      return 0;
    }
  }
  return 0;
}

void Flash::Write(int index, uint32_t offset, unsigned size, uint32_t value) {
  if (muted_) return;
  Bank& bank = banks_[index];
  // A 32-bit access reaches the 16-bit chip as two bus cycles, low half first.
  WriteHalf(bank, index, offset & ~1u, static_cast<uint16_t>(size == 1 ? value & 0xFF : value));
  if (size == 4) WriteHalf(bank, index, (offset & ~1u) + 2, static_cast<uint16_t>(value >> 16));
}

void Flash::WriteHalf(Bank& bank, int index, uint32_t offset, uint16_t value) {
  // Cycles past the bank end are ignored.
  if (offset >= bank.data.size()) return;
  if (Busy(bank)) {
    if (value == kCmdReadStatus) bank.mode = Mode::Status;
    return;  // the chip takes no other command while it works
  }
  const Pending pending = bank.pending;
  // The pending state is consumed before dispatch, so any second cycle ends the sequence, even an
  // invalid one.
  bank.pending = Pending::None;
  // Data words of a program sequence are reported through OnProgram instead.
  if (observer_ && pending != Pending::ProgramSetup) observer_->OnCommand(index, offset, value);
  switch (pending) {
    case Pending::ProgramSetup:
      Program(bank, index, offset, value);
      return;
    case Pending::EraseSetup:
      bank.mode = Mode::Status;
      if (value == kCmdConfirm) Erase(bank, index, offset);
      else bank.status |= kEraseError | kProgramError;  // command sequence error
      return;
    case Pending::LockSetup: {
      bank.mode = Mode::Status;
      const int sector = SectorOf(index, offset);
      if (value == kCmdConfirm) {
        // A sector named in faults_.locked stays locked, so a later erase fails with 0x20 | 0x02.
        if (!Contains(faults_.locked, {index, sector})) bank.locked[static_cast<size_t>(sector)] = false;
      } else if (value == kCmdLockSet) {
        bank.locked[static_cast<size_t>(sector)] = true;
      } else {
        bank.status |= kEraseError | kProgramError;
      }
      return;
    }
    case Pending::None: break;
  }
  switch (value) {
    case kCmdReadArray: bank.mode = Mode::Array; break;
    case kCmdReadId: bank.mode = Mode::Identifier; break;
    case kCmdReadStatus: bank.mode = Mode::Status; break;
    case kCmdClearStatus: bank.status = 0; break;
    case kCmdLockSetup: bank.pending = Pending::LockSetup; break;
    case kCmdEraseSetup: bank.pending = Pending::EraseSetup; break;
    case kCmdProgram:
    case kCmdProgramAlt: bank.pending = Pending::ProgramSetup; break;
    default: break;  // not a command of this chip: ignored
  }
}

void Flash::Erase(Bank& bank, int index, uint32_t offset) {
  const int sector = SectorOf(index, offset);
  const std::pair<int, int> at{index, sector};
  const uint32_t start = SectorStart(index, sector), size = SectorSize(index, sector);
  uint8_t error = 0;
  // A locked sector takes precedence over an injected erase failure. Both errors skip the busy
  // time and keep the data.
  if (bank.locked[static_cast<size_t>(sector)]) error = kEraseError | kLockedError;
  else if (Contains(faults_.eraseFail, at)) error = kEraseError | kVoltageError;
  if (!error) {
    bank.busyUntil = Clock::now() + EraseTime(size);
    // An erase error still costs the full erase time but leaves the bytes as they were.
    if (Contains(faults_.eraseError, at)) error = kEraseError;
    else std::fill_n(bank.data.begin() + start, size, 0xFF);
  }
  // Error bits accumulate with earlier ones until a clear-status command resets them.
  bank.status |= error;
  if (observer_) observer_->OnErase(index, sector, bank.status);
}

void Flash::Program(Bank& bank, int index, uint32_t offset, uint16_t value) {
  bank.mode = Mode::Status;
  const std::pair<int, uint32_t> at{index, offset};
  uint8_t error = 0;
  if (bank.locked[static_cast<size_t>(SectorOf(index, offset))]) error = kProgramError | kLockedError;
  else if (Contains(faults_.programVpp, at)) error = kProgramError | kVoltageError;
  if (!error) {
    bank.busyUntil = Clock::now() + WordTime();
    if (Contains(faults_.programFail, at)) {
      error = kProgramError;
    } else {
      // Programming can only clear bits.
      bank.data[offset] &= static_cast<uint8_t>(value);
      bank.data[offset + 1] &= static_cast<uint8_t>(value >> 8);
      // Only programs that changed the array are counted.
      ++wordsProgrammed_;
    }
  }
  bank.status |= error;
  if (observer_) observer_->OnProgram(index, offset, bank.status);
}

}  // namespace sim
