// The LRS1806 model: commands, status register, locking, bit clearing, timing, faults.
#include <gtest/gtest.h>

#include "sim/Flash.h"

namespace sim {
namespace {

constexpr uint16_t kReadArray = 0xFF, kReadId = 0x90, kReadStatus = 0x70, kClearStatus = 0x50,
                   kLockSetup = 0x60, kEraseSetup = 0x20, kProgram = 0x40, kConfirm = 0xD0;

// events is declared before flash, so it is constructed first and can be handed to Flash's
// constructor. The default Zero timing is used by every test except the busy-time one.
struct FlashRig {
  explicit FlashRig(FlashFaults faults = {}, FlashTiming timing = FlashTiming::Zero)
      : flash(timing, events, std::move(faults)) {}
  void Command(int bank, uint32_t offset, uint16_t command) { flash.Write(bank, offset, 2, command); }
  void Unlock(int bank, uint32_t offset) {
    Command(bank, offset, kLockSetup);
    Command(bank, offset, kConfirm);
  }
  // Status is cleared first, so the returned byte holds only this erase's error bits. Program does
  // not clear it, and the fault test relies on that.
  uint8_t Erase(int bank, uint32_t offset) {
    Command(bank, 0, kClearStatus);
    Command(bank, offset, kEraseSetup);
    Command(bank, offset, kConfirm);
    return WaitReady(bank);
  }
  uint8_t Program(int bank, uint32_t offset, uint16_t value) {
    Command(bank, offset, kProgram);
    flash.Write(bank, offset, 2, value);
    return WaitReady(bank);
  }
  // Polls offset 0 until kReady is set and returns the low status byte. The tests read status
  // there right after an erase or program confirm, without a read-status command.
  uint8_t WaitReady(int bank) {
    uint32_t status = 0;
    do status = flash.Read(bank, 0, 2);
    while (!(status & Flash::kReady));
    return static_cast<uint8_t>(status);
  }
  BoardEvents events;
  Flash flash;
};

TEST(Flash, ReadIdentifierGivesManufacturerThenDeviceCode) {
  FlashRig rig;
  for (int bank : {0, 1}) {
    rig.Command(bank, 0, kReadId);
    // The 4-byte read joins manufacturer code 0x00B0 at offset 0, as the low half, with device
    // code 0x00B1 at offset 2, as the high half.
    EXPECT_EQ(rig.flash.Read(bank, 0, 4), 0x00B100B0u);
    EXPECT_EQ(rig.flash.Read(bank, 0, 2), 0x00B0u);
    EXPECT_EQ(rig.flash.Read(bank, 2, 2), 0x00B1u);
    rig.Command(bank, 0, kReadArray);
    EXPECT_EQ(rig.flash.Read(bank, 0, 1), Flash::FreshByte(0));
  }
}

TEST(Flash, WrongIdentificationFaultChangesTheIdentifier) {
  FlashFaults faults;
  faults.wrongId = 0x12345678;
  FlashRig rig(faults);
  rig.Command(0, 0, kReadId);
  EXPECT_EQ(rig.flash.Read(0, 0, 4), 0x12345678u);
}

TEST(Flash, NewBoardHoldsNoErasedBytes) {
  FlashRig rig;
  for (int bank : {0, 1}) {
    const auto& data = rig.flash.Contents(bank);
    // No fresh byte is 0xFF, so any 0xFF found later can only come from an erase.
    EXPECT_EQ(std::count(data.begin(), data.end(), 0xFF), 0);
  }
}

TEST(Flash, SectorsAreLockedAtPowerOn) {
  FlashRig rig;
  // Without an unlock, the erase reports its own error plus the lock error and leaves the cell at
  // its power-on pattern.
  EXPECT_EQ(rig.Erase(0, 0x2000), Flash::kReady | Flash::kEraseError | Flash::kLockedError);
  EXPECT_EQ(rig.flash.Contents(0)[0x2000], Flash::FreshByte(0x2000));
  // Clearing status keeps the erase errors out of the program's result.
  rig.Command(0, 0, kClearStatus);
  EXPECT_EQ(rig.Program(0, 0x2000, 0), Flash::kReady | Flash::kProgramError | Flash::kLockedError);
}

TEST(Flash, EraseClearsExactlyItsSectorToOnes) {
  FlashRig rig;
  rig.Unlock(0, 0x10000);
  EXPECT_EQ(rig.Erase(0, 0x10000), Flash::kReady);
  const auto& data = rig.flash.Contents(0);
  // Sector 8 spans 0x10000 to 0x1FFFF. Its neighbours at 0xFFFF (sector 7) and 0x20000 (sector 9)
  // keep their non-0xFF fresh bytes.
  EXPECT_EQ(std::count(data.begin() + 0x10000, data.begin() + 0x20000, 0xFF), 0x10000);
  EXPECT_NE(data[0xFFFF], 0xFF);
  EXPECT_NE(data[0x20000], 0xFF);
}

TEST(Flash, ProgrammingOnlyClearsBits) {
  FlashRig rig;
  rig.Unlock(1, 0x40000);
  rig.Erase(1, 0x40000);
  EXPECT_EQ(rig.Program(1, 0x40010, 0x1234), Flash::kReady);
  EXPECT_EQ(rig.Program(1, 0x40010, 0xFF0F), Flash::kReady);
  rig.Command(1, 0, kReadArray);
  // A program only clears bits: 0x1234 & 0xFF0F = 0x1204. The 4-byte read adds the still-erased
  // word at 0x40012 as the high half.
  EXPECT_EQ(rig.flash.Read(1, 0x40010, 2), 0x1204u);
  EXPECT_EQ(rig.flash.Read(1, 0x40010, 4), 0xFFFF1204u);
}

TEST(Flash, ClearStatusResetsTheErrorBits) {
  FlashRig rig;
  rig.Erase(0, 0);
  rig.Command(0, 0, kClearStatus);
  rig.Command(0, 0, kReadStatus);
  EXPECT_EQ(rig.flash.Read(0, 0, 2), Flash::kReady);
}

TEST(Flash, SectorGeometryFollowsTheBankLayout) {
  struct Case {
    int bank;
    uint32_t offset;
    int sector;
    uint32_t start, size;
  };
  // In bank 0, sectors 0 to 7 are 0x2000 bytes and later ones are 0x10000. So sector 102 starts at
  // 0x10000 + 94 * 0x10000 = 0x5F0000, and 103 sectors cover 0x600000 bytes. The bank 1 cases fit
  // 32 sectors of 0x10000 bytes starting at offset 0.
  const Case cases[] = {
      {0, 0x0000, 0, 0x0000, 0x2000},     {0, 0xE000, 7, 0xE000, 0x2000},
      {0, 0x10000, 8, 0x10000, 0x10000},  {0, 0x5FFFFE, 102, 0x5F0000, 0x10000},
      {1, 0xE0000, 14, 0xE0000, 0x10000}, {1, 0x1FFFFF, 31, 0x1F0000, 0x10000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Flash::SectorOf(c.bank, c.offset), c.sector) << c.offset;
    EXPECT_EQ(Flash::SectorStart(c.bank, c.sector), c.start);
    EXPECT_EQ(Flash::SectorSize(c.bank, c.sector), c.size);
  }
  EXPECT_EQ(Flash::SectorCount(0), 103);
  EXPECT_EQ(Flash::SectorCount(1), 32);
}

TEST(Flash, EraseStaysBusyForTheSectorEraseTime) {
  FlashRig rig({}, FlashTiming::Fast);
  rig.Unlock(0, 0x30000);
  rig.Command(0, 0x30000, kEraseSetup);
  const auto start = std::chrono::steady_clock::now();
  rig.Command(0, 0x30000, kConfirm);
  // Read straight after the confirm, the status shows busy.
  EXPECT_EQ(rig.flash.Read(0, 0, 2) & Flash::kReady, 0u);
  EXPECT_EQ(rig.WaitReady(0), Flash::kReady);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));  // 0.9 s / 20
}

TEST(Flash, FaultsSetTheirStatusBitsAndLeaveTheCells) {
  struct Case {
    const char* name;
    FlashFaults faults;
    bool erase;  // else program
    uint8_t status;
  };
  FlashFaults eraseFail, eraseError, locked, programFail, programVpp;
  // Erase faults name a bank and a sector; program faults name a bank and a byte offset.
  eraseFail.eraseFail = {{0, 9}};
  eraseError.eraseError = {{0, 9}};
  locked.locked = {{0, 9}};
  programFail.programFail = {{0, 0x20010}};
  programVpp.programVpp = {{0, 0x20010}};
  const Case cases[] = {
      {"erase-fail", eraseFail, true, Flash::kEraseError | Flash::kVoltageError},
      {"erase-error", eraseError, true, Flash::kEraseError},
      {"locked", locked, true, Flash::kEraseError | Flash::kLockedError},
      {"program-fail", programFail, false, Flash::kProgramError},
      {"program-vpp", programVpp, false, Flash::kProgramError | Flash::kVoltageError},
  };
  for (const Case& c : cases) {
    FlashRig rig(c.faults);
    rig.Unlock(0, 0x20000);  // sector 9
    if (c.erase) {
      EXPECT_EQ(rig.Erase(0, 0x20000), Flash::kReady | c.status) << c.name;
      EXPECT_EQ(rig.flash.Contents(0)[0x20000], Flash::FreshByte(0x20000)) << c.name;
    } else {
      rig.Erase(0, 0x20000);
      EXPECT_EQ(rig.Program(0, 0x20010, 0x0000), Flash::kReady | c.status) << c.name;
      EXPECT_EQ(rig.flash.Contents(0)[0x20010], 0xFF) << c.name;
      // 0x20012 is not named by the fault, so its cells are programmed. The earlier error bits
      // still remain, because Program clears no status.
      EXPECT_EQ(rig.Program(0, 0x20012, 0x0000) & c.status, c.status) << c.name << ": status bits stay until cleared";
      EXPECT_EQ(rig.flash.Contents(0)[0x20012], 0x00) << c.name;
    }
  }
}

}  // namespace
}  // namespace sim
