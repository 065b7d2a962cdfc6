#include "sim/Board.h"

#include <sys/prctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "sim/BootProgram.h"
#include "sim/Cpu.h"

namespace sim {

namespace {
constexpr uint32_t kBlockSize = 1024;  // the host's block frames carry 1 KiB of image each
constexpr uint32_t kOgmOffset = 0xE0000;
constexpr uint32_t kOptionMain = 0x1, kOptionOgm = 0x2;
constexpr uint16_t kCmdReadId = 0x90, kCmdErase = 0x20;

uint32_t Word(const std::vector<uint8_t>& image, size_t offset) {
  uint32_t w = 0;
  if (offset + 4 <= image.size()) std::memcpy(&w, image.data() + offset, 4);
  return w;
}
}  // namespace

// Watches what the loader does to the devices: logs it (-v), notices the
// indicator and freezes the CPU at the stage a hang fault names.
class Board::Watch : public FlashObserver {
 public:
  Watch(const EventLog& log, HangFault hang, Uart& uart, Flash& flash,
        const std::vector<uint8_t>& image)
      : log_(log), hang_(hang), uart_(uart), flash_(flash) {
    // The run parameter block the host wrote into the loader's first frame tells
    // where each image's checksum word lands.
    const uint32_t options = Word(image, 4);
    if (options & kOptionOgm) checksumAt_[1] = kOgmOffset + ((Word(image, 12) - 4 + 3) & ~3u);
    if (options & kOptionMain) checksumAt_[0] = (Word(image, 8) - 4 + 3) & ~3u;
    log_("cpu: run parameters: options 0x%08X, main length %u, OGM length %u", options, Word(image, 8),
         Word(image, 12));
  }

  void SetCpu(Cpu* cpu) { cpu_ = cpu; }
  std::optional<uint32_t> Indicator() const { return indicator_; }
  bool Frozen() const { return frozen_; }

  void OnIndicator(uint32_t value) {
    log_("indicator: 0x%02X", value);
    if (!indicator_) indicator_ = value;
    cpu_->RequestStop();
  }

  void OnUart(Uart::Event event, uint8_t byte) {
    switch (event) {
      case Uart::Event::Overrun: log_("uart: receive FIFO overrun, %02X lost", byte); break;
      case Uart::Event::TxOverflow: log_("uart: transmit FIFO full, %02X lost", byte); break;
      case Uart::Event::FormatChanged: log_("uart: line format changed by the loader"); break;
      case Uart::Event::Transmit:
        if (checksumProgrammed_ && ++sentAfterChecksum_ == 2 && hang_.stage == HangStage::Checksum)
          Freeze("before the checksum reply");
        break;
    }
  }

  void OnCommand(int bank, uint32_t, uint16_t command) override {
    if (command == kCmdReadId) {
      log_("flash: bank %d read identifier", bank);
      if (hang_.stage == HangStage::Sync && !identified_) Freeze("after synchronisation");
      identified_ = true;
    } else if (command == kCmdErase) {
      ++erases_;
      if (hang_.stage == HangStage::Id && erases_ == 1) Freeze("after the identification report");
      if (hang_.stage == HangStage::Erase && erases_ == hang_.count) Freeze("at a sector erase");
    }
  }

  void OnErase(int bank, int sector, uint8_t status) override {
    log_("flash: bank %d sector %d erase%s (status %02X)", bank, sector,
         status & (Flash::kEraseError | Flash::kLockedError | Flash::kVoltageError) ? " failed" : "", status);
  }

  void OnProgram(int bank, uint32_t offset, uint8_t status) override {
    if (status & (Flash::kProgramError | Flash::kLockedError | Flash::kVoltageError))
      log_("flash: bank %d program at 0x%06X failed (status %02X)", bank, offset, status);
    if (!nextProgram_ || *nextProgram_ != std::make_pair(bank, offset))
      log_("flash: bank %d programming from 0x%06X", bank, offset);
    nextProgram_ = std::make_pair(bank, offset + 2);
    const uint32_t imageStart = bank == 1 ? kOgmOffset : 0;
    if (hang_.stage == HangStage::Frame && offset >= imageStart &&
        offset == imageStart + (hang_.count - 1) * kBlockSize)
      Freeze("at a block frame");
    if (checksumAt_[bank] && offset == *checksumAt_[bank] + 2) {
      log_("flash: bank %d checksum word programmed", bank);
      checksumProgrammed_ = true;
      sentAfterChecksum_ = 0;
    }
  }

 private:
  void Freeze(const char* stage) {
    if (frozen_) return;
    frozen_ = true;
    log_("cpu: frozen %s (fault)", stage);
    uart_.Mute();
    flash_.Mute();
    cpu_->RequestStop();
  }

  const EventLog& log_;
  HangFault hang_;
  Uart& uart_;
  Flash& flash_;
  Cpu* cpu_ = nullptr;
  std::optional<uint32_t> indicator_;
  std::optional<uint32_t> checksumAt_[2];
  std::optional<std::pair<int, uint32_t>> nextProgram_;
  bool identified_ = false, frozen_ = false, checksumProgrammed_ = false;
  uint32_t erases_ = 0;
  int sentAfterChecksum_ = 0;
};

Board::Board(int number, Uart& uart, BoardEvents& events, FlashTiming timing, BoardFaults faults,
             const EventLog& log, Hooks hooks)
    : number_(number), uart_(uart), events_(events), faults_(std::move(faults)), log_(log),
      hooks_(std::move(hooks)), flash_(std::make_unique<Flash>(timing, events, faults_.flash)) {}

Board::~Board() = default;

BoardOutcome Board::Run() {
  // The CPU's waits end when a character completes on the wire (87 us apart at
  // 115200 baud): the default 50 us timer slack would stretch each of them.
  prctl(PR_SET_TIMERSLACK, 1000UL);
  BoardOutcome outcome;
  log_("board %d: power on", number_);
  // The emulated CPU is set up before the boot program listens, as the rest of
  // the board is: a real boot program starts the loader within microseconds of
  // the end frame, and the host gives the loader's first answer only 700 ms. On
  // a busy machine the emulator's set-up alone can take a good part of that.
  Watch* watching = nullptr;
  std::unique_ptr<Cpu> cpu;
  try {
    cpu = std::make_unique<Cpu>(uart_, *flash_, events_, log_, [&watching](uint32_t v) { watching->OnIndicator(v); });
  } catch (const std::runtime_error& e) {
    outcome.kind = BoardOutcome::Kind::Crashed;
    outcome.detail = e.what();
    return outcome;
  }
  // A real boot program answers a setup frame as it completes; the twin may
  // take seconds to get here (its flash set up under a sanitizer, on a busy
  // machine), and frames the host sent meanwhile were given up long ago.
  uart_.Reset(BootProgram::kDetectionFormat);
  if (hooks_.poweredOn) hooks_.poweredOn();
  BootProgram boot(uart_, faults_.boot, log_);
  const auto image = boot.Run();
  if (!image) {
    outcome.detail = "stopped in the boot program";
    return outcome;
  }
  if (hooks_.loaderStarted) hooks_.loaderStarted();

  Watch watch(log_, faults_.hang, uart_, *flash_, *image);
  watching = &watch;
  try {
    watch.SetCpu(cpu.get());
    flash_->SetObserver(&watch);
    uart_.SetObserver([&](Uart::Event e, uint8_t b) { watch.OnUart(e, b); });
    uart_.EnterCpuMode(faults_.rx, faults_.tx, Uart::HandOver::HoldUntilLoaderWaits);
    cpu->Load(*image);
    log_("cpu: start at 0 (%zu bytes)", image->size());
    events_.ResetWaited();
    const auto start = BoardEvents::Clock::now();
    const Cpu::Result result = cpu->Run();
    const auto ran = BoardEvents::Clock::now() - start - events_.Waited();
    uart_.SetObserver(nullptr);
    flash_->SetObserver(nullptr);
    outcome.instructions = cpu->Instructions();
    outcome.cpuSeconds = std::chrono::duration<double>(ran).count();
    log_("cpu: stopped at 0x%08X after %llu instructions in %.3f s of running", result.pc,
         static_cast<unsigned long long>(outcome.instructions), outcome.cpuSeconds);
    if (!result.ok) {
      outcome.kind = BoardOutcome::Kind::Crashed;
      outcome.detail = "loader crashed at 0x" + [&] {
        char pc[16];
        std::snprintf(pc, sizeof pc, "%08X", result.pc);
        return std::string(pc);
      }() + ": " + result.error;
      return outcome;
    }
  } catch (const std::runtime_error& e) {
    uart_.SetObserver(nullptr);
    flash_->SetObserver(nullptr);
    outcome.kind = BoardOutcome::Kind::Crashed;
    outcome.detail = e.what();
    return outcome;
  }

  if (watch.Frozen()) {
    // A frozen board stays as it is until the twin is told to stop.
    events_.SleepUntil(BoardEvents::Clock::time_point::max());
    outcome.detail = "frozen loader";
    return outcome;
  }
  if (!watch.Indicator() || !uart_.WaitTxDrained()) {
    outcome.detail = "stopped while the loader ran";
    return outcome;
  }
  outcome.kind = BoardOutcome::Kind::Finished;
  outcome.indicator = *watch.Indicator();
  log_("board %d: done, indicator 0x%02X", number_, outcome.indicator);
  return outcome;
}

}  // namespace sim
