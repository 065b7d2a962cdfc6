/*
 * Runs a loaded RAM image on an emulated ARM core through Unicorn. Device-page accesses go to the
 * UART or the indicator callback, and the two flash windows go to Flash. The constructor opens the
 * engine, maps RAM, the device page and both banks, and adds a block hook. Load writes the image
 * at address 0, then Run executes until the hook sees a stop request or a board abort. Each access
 * arrives in a static callback whose user pointer is the Cpu, or a BankPort that names the bank.
 */
#include "sim/Cpu.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

namespace sim {

namespace {
// These are offsets into the device page, because the MMIO callbacks receive addresses relative to
// the start of the mapped region.
constexpr uint32_t kUartOffset = Uart::kBase - Cpu::kDevicePage;
constexpr uint32_t kUartSpan = 16;
constexpr uint32_t kIndicatorOffset = Cpu::kIndicator - Cpu::kDevicePage;
constexpr uint64_t kNeverReached = 0xFFFFFFF0;  // emulation end address no program reaches
constexpr uint32_t kArmInstruction = 4;
}  // namespace

void Cpu::Check(int err, const char* what) {
  if (err == UC_ERR_OK) return;
  if (uc_) uc_close(uc_);
  uc_ = nullptr;
  throw std::runtime_error(std::string(what) + ": " + uc_strerror(static_cast<uc_err>(err)));
}

Cpu::Cpu(Uart& uart, Flash& flash, BoardEvents& events, const EventLog& log,
         std::function<void(uint32_t)> onIndicator)
    : uart_(uart), flash_(flash), events_(events), log_(log), onIndicator_(std::move(onIndicator)),
      ports_{{this, 0}, {this, 1}} {
  // Check closes the engine before it throws, because a constructor that throws never reaches the
  // destructor.
  Check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "starting the CPU emulator");
  // An ARMv4T core, chosen before any memory is mapped: the default core would
  // run instructions an ARM7TDMI does not have.
  Check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "selecting the ARM core");
  Check(uc_mem_map(uc_, 0, kRamSize, UC_PROT_ALL), "mapping the RAM");
  Check(uc_mmio_map(uc_, kDevicePage, kDevicePageSize, DeviceRead, this, DeviceWrite, this),
        "mapping the devices");
  // Each bank gets its own BankPort as callback data, so the shared flash callbacks know which
  // bank an offset belongs to.
  for (int b = 0; b < 2; ++b)
    Check(uc_mmio_map(uc_, Flash::kBankBase[b], Flash::kBankSize[b], FlashRead, &ports_[b], FlashWrite,
                      &ports_[b]),
          "mapping the flash");
  uc_hook hook = 0;
  // A begin of 1 with an end of 0 makes the block hook cover every address; this hook is where
  // stop requests take effect.
  Check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(OnBlock), this, 1, 0),
        "hooking the CPU");
  blockHook_ = hook;
}

Cpu::~Cpu() {
  if (uc_) uc_close(uc_);
}

void Cpu::Load(const std::vector<uint8_t>& image) {
  if (image.size() > kRamSize) throw std::runtime_error("the loader does not fit the RAM");
  Check(uc_mem_write(uc_, 0, image.data(), image.size()), "loading the RAM");
}

Cpu::Result Cpu::Run() {
  // Starts at address 0 with no timeout and no instruction limit, so only uc_emu_stop, an engine
  // error or reaching the end address ends the run.
  const uc_err err = uc_emu_start(uc_, 0, kNeverReached, 0, 0);
  uint32_t pc = 0;
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  if (err != UC_ERR_OK) return {false, uc_strerror(err), pc};
  // Ending without a stop request or an abort is reported as a failure.
  if (!stop_.load() && !events_.Aborted()) return {false, "the CPU stopped by itself", pc};
  return {true, {}, pc};
}

// The only place the CPU is stopped: stopping it anywhere else loses or repeats
// device accesses.
void Cpu::OnBlock(uc_struct* uc, uint64_t, uint32_t size, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  // Counts a block's instructions on entry, at four bytes per ARM instruction: a 12-byte block
  // adds 3.
  cpu->instructions_ += size / kArmInstruction;
  if (cpu->stop_.load(std::memory_order_relaxed) || cpu->events_.Aborted()) uc_emu_stop(uc);
}

uint64_t Cpu::DeviceRead(uc_struct*, uint64_t offset, unsigned size, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  // The UART sees register offsets from 0 within its 16-byte window; any other address in the page
  // reads as 0 and is logged.
  if (offset >= kUartOffset && offset < kUartOffset + kUartSpan)
    return cpu->uart_.ReadRegister(static_cast<uint32_t>(offset - kUartOffset));
  cpu->log_("cpu: read of %u bytes at 0x%08X: no device there", size, unsigned(kDevicePage + offset));
  return 0;
}

void Cpu::DeviceWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  if (offset >= kUartOffset && offset < kUartOffset + kUartSpan) {
    cpu->uart_.WriteRegister(static_cast<uint32_t>(offset - kUartOffset), static_cast<uint32_t>(value));
  } else if (offset == kIndicatorOffset) {
    cpu->onIndicator_(static_cast<uint32_t>(value));
  } else {
    cpu->log_("cpu: write of %u bytes (0x%llX) at 0x%08X: no device there", size,
              static_cast<unsigned long long>(value), unsigned(kDevicePage + offset));
  }
}

uint64_t Cpu::FlashRead(uc_struct*, uint64_t offset, unsigned size, void* port) {
  auto* p = static_cast<BankPort*>(port);
  return p->cpu->flash_.Read(p->bank, static_cast<uint32_t>(offset), size);
}

void Cpu::FlashWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* port) {
  auto* p = static_cast<BankPort*>(port);
  p->cpu->flash_.Write(p->bank, static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}

}  // namespace sim
