/*
 * Emulates a 16550-style UART shared by the line thread and the emulated CPU, with state changed
 * under the BoardEvents mutex and announced through ChangedLocked. Host characters enter through
 * Arrive with a due time. SettleLocked, which most entry points call first, moves them into the
 * receive queue and decodes them in the receiver's current framing. The line thread takes transmit
 * bytes with TakeTx and reports their end with TxDone, where a framing deferred by
 * WriteThenSetFormat takes effect. Register writes to the divisor and LCR rebuild format_, and
 * repeated status polls let the CPU sleep until the line changes something.
 */
#include "sim/Uart.h"

#include <algorithm>

namespace sim {

namespace {
// After this many status reads without a change the CPU is only waiting for the
// line; it then sleeps until the line changes something.
constexpr int kIdlePolls = 4;
// Longest sleep of an idle poll or a drain wait before looking again.
constexpr auto kIdleWait = std::chrono::milliseconds(50);
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kFcrEnable = 0x01, kFcrClearRx = 0x02, kFcrClearTx = 0x04;
constexpr uint8_t kIirNoInterrupt = 0x01, kIirFifos = 0xC0;
constexpr uint8_t kMsrLinesUp = 0xB0;  // DCD, DSR, CTS
}  // namespace

void Uart::Reset(const LineFormat& format) {
  std::lock_guard lock(events_.Mutex());
  // Everything the line took from the host so far was sent before this board
  // listened: finished or still on the wire, none of it reaches the new board.
  arriving_.clear();
  cpuMode_ = false;
  muted_ = false;
  rx_.clear();
  tx_.clear();
  held_.clear();
  handingOver_ = false;
  overrun_ = false;
  ier_ = mcr_ = scr_ = 0;
  // With FIFOs on, receive capacity is kFifoSize once CPU mode begins.
  fcr_ = kFcrEnable;
  rxFaults_ = ByteFaultFilter();
  txFaults_ = ByteFaultFilter();
  observer_ = nullptr;
  txStartedAt_.reset();
  format_ = format;
  formatAfterDrain_.reset();
  // Wakes any waiter so it sees the cleared state.
  events_.ChangedLocked();
}

void Uart::EnterCpuMode(std::vector<ByteFault> rxFaults, std::vector<ByteFault> txFaults, HandOver handOver) {
  std::lock_guard lock(events_.Mutex());
  // Due arrivals are taken while cpuMode_ is still false, so they bypass the rx fault filter and
  // the FIFO limit.
  SettleLocked();
  cpuMode_ = true;
  // Bytes already queued, and those received from now on, wait in held_. ReleaseHeldLocked passes
  // them through the rx fault filter once the loader polls the status idle.
  if (handOver == HandOver::HoldUntilLoaderWaits) {
    // The boot program took everything up to its last frame: the rest came after it.
    held_.assign(rx_.begin(), rx_.end());
    rx_.clear();
    handingOver_ = true;
  }
  rxFaults_ = ByteFaultFilter(std::move(rxFaults));
  txFaults_ = ByteFaultFilter(std::move(txFaults));
  // The registers as the boot program leaves them: the current framing, FIFOs on.
  divisor_ = static_cast<uint16_t>(format_.baud ? kClockBaud / format_.baud : 0);
  // LCR bits 0-1 hold dataBits - 5 (8 bits gives 3) and bit 2 the second stop bit. The parity
  // cases set bit 3 with bits 4-5 in the order UpdateFormatLocked decodes: O, E, M, S.
  lcr_ = static_cast<uint8_t>((format_.dataBits - 5) | (format_.stopBits == 2 ? 0x04 : 0));
  switch (format_.parity) {
    case 'O': lcr_ |= 0x08; break;
    case 'E': lcr_ |= 0x18; break;
    case 'M': lcr_ |= 0x28; break;
    case 'S': lcr_ |= 0x38; break;
    default: break;
  }
  fcr_ = kFcrEnable;
}

void Uart::SetObserver(Observer observer) {
  std::lock_guard lock(events_.Mutex());
  observer_ = std::move(observer);
}

void Uart::Mute() { muted_ = true; }

void Uart::SetTxWake(std::function<void()> wake) {
  std::lock_guard lock(events_.Mutex());
  txWake_ = std::move(wake);
}

size_t Uart::RxCapacityLocked() const {
  // Before CPU mode the queue is unbounded. After it, the queue holds kFifoSize bytes with FIFOs
  // on and one byte with them off.
  if (!cpuMode_) return SIZE_MAX;
  return (fcr_ & kFcrEnable) ? kFifoSize : 1;
}

void Uart::SetLineLooksAt(BoardEvents::Clock::time_point at) {
  std::lock_guard lock(events_.Mutex());
  // QueueTxLocked compares against this to skip waking a line that will look in time anyway.
  lineLooksAt_ = at;
}

void Uart::Receive(uint8_t byte) {
  std::lock_guard lock(events_.Mutex());
  SettleLocked();
  ReceiveLocked(byte);
  events_.ChangedLocked();
}

void Uart::Arrive(uint8_t byte, const LineFormat& sent, BoardEvents::Clock::time_point due) {
  std::lock_guard lock(events_.Mutex());
  const bool wasEmpty = arriving_.empty();
  arriving_.push_back({due, byte, sent});
  // Arrivals come in the order they are due: a waiter already wakes for an earlier one.
  if (wasEmpty) events_.ChangedLocked();
}

void Uart::SettleLocked() {
  if (arriving_.empty()) return;
  const auto now = BoardEvents::Clock::now();
  bool moved = false;
  // Only arrivals whose due time has passed move, so a paced character is never read before its
  // last bit ends.
  while (!arriving_.empty() && arriving_.front().due <= now) {
    const Arrival a = arriving_.front();
    arriving_.pop_front();
    // The receiver's framing as the character completes decides what it makes of it.
    if (a.sent == format_) ReceiveLocked(a.byte & static_cast<uint8_t>((1u << format_.dataBits) - 1));
    else
      for (const uint8_t b : sim::Receive(a.byte, a.sent, format_)) ReceiveLocked(b);
    moved = true;
  }
  if (moved) events_.ChangedLocked();
}

BoardEvents::Clock::time_point Uart::UntilArrivalLocked(BoardEvents::Clock::time_point deadline) const {
  // A deadline 50 ms away with an arrival due in 3 ms gives the 3 ms point, so a sleeper wakes to
  // settle it.
  return arriving_.empty() ? deadline : std::min(deadline, arriving_.front().due);
}

void Uart::ReceiveLocked(uint8_t byte) {
  // During hand-over each received byte is set aside in order, before any fault filtering.
  if (handingOver_) {
    held_.push_back(byte);
    return;
  }
  if (cpuMode_) {
    const auto passed = rxFaults_.Pass(byte);
    // The rx fault filter may drop the byte or replace it.
    if (!passed) return;
    byte = *passed;
  }
  PutRxLocked(byte);
}

void Uart::PutRxLocked(uint8_t byte) {
  // A full queue loses the new byte and sets the overrun flag, which the next status read reports
  // and clears.
  if (rx_.size() >= RxCapacityLocked()) {
    overrun_ = true;
    if (observer_) observer_(Event::Overrun, byte);
  } else {
    rx_.push_back(byte);
  }
}

void Uart::ReleaseHeldLocked() {
  handingOver_ = false;
  for (const uint8_t byte : held_)
    if (const auto passed = rxFaults_.Pass(byte)) PutRxLocked(*passed);
  held_.clear();
  events_.ChangedLocked();
}

std::optional<Uart::TxChar> Uart::TakeTx() {
  std::lock_guard lock(events_.Mutex());
  SettleLocked();
  if (tx_.empty()) return std::nullopt;
  // startedAt is set only when the byte entered an idle transmitter, and it is handed out once.
  TxChar c{tx_.front(), false, txStartedAt_};
  txStartedAt_.reset();
  tx_.pop_front();
  // The byte is now shifting: LSR shows THR empty but not transmitter empty until TxDone.
  shiftBusy_ = true;
  if (cpuMode_) {
    const auto passed = txFaults_.Pass(c.value);
    // A lost byte still takes its wire time; the line thread only skips delivering it.
    c.lost = !passed;
    if (passed) c.value = *passed;
  }
  events_.ChangedLocked();
  return c;
}

void Uart::TxDone() {
  std::lock_guard lock(events_.Mutex());
  SettleLocked();  // arrivals before the framing changes are taken in the old one
  shiftBusy_ = false;
  // A deferred framing applies once nothing is queued, so every byte queued before it goes out in
  // the old framing.
  if (tx_.empty() && formatAfterDrain_) {
    format_ = *formatAfterDrain_;
    formatAfterDrain_.reset();
  }
  events_.ChangedLocked();
}

LineFormat Uart::Format() {
  std::lock_guard lock(events_.Mutex());
  SettleLocked();
  return format_;
}

void Uart::QueueTxLocked(uint8_t byte) {
  const bool wasIdle = tx_.empty() && !shiftBusy_;
  tx_.push_back(byte);
  if (!wasIdle) return;
  // An idle transmitter starts the character now. The line need not be woken
  // for it when it looks again before the character's last bit has left.
  const auto now = BoardEvents::Clock::now();
  txStartedAt_ = now;
  // At 115200 baud a character lasts about 86.8 us. If the line looks again within that, no wake
  // is sent.
  if (txWake_ && lineLooksAt_ > now + CharTime(format_.baud)) txWake_();
}

uint8_t Uart::LsrLocked() const {
  uint8_t lsr = 0;
  if (!rx_.empty()) lsr |= kLsrDataReady;
  if (overrun_) lsr |= kLsrOverrun;
  // THR empty needs only an empty queue; transmitter empty also needs the shifter idle.
  if (tx_.empty()) lsr |= kLsrThrEmpty;
  if (tx_.empty() && !shiftBusy_) lsr |= kLsrTxEmpty;
  return lsr;
}

void Uart::UpdateFormatLocked() {
  LineFormat f;
  // Divisor 0 gives rate 0, which CharTime turns into zero wire time.
  f.baud = divisor_ ? kClockBaud / divisor_ : 0;
  f.dataBits = 5 + (lcr_ & 3);
  f.stopBits = (lcr_ & 0x04) ? 2 : 1;
  static constexpr char kParity[] = {'O', 'E', 'M', 'S'};
  f.parity = (lcr_ & 0x08) ? kParity[(lcr_ >> 4) & 3] : 'N';
  // The observer is told only of real changes; writing the two divisor bytes in turn may report
  // two.
  if (f == format_) return;
  format_ = f;
  if (observer_) observer_(Event::FormatChanged, 0);
}

uint32_t Uart::ReadRegister(uint32_t offset) {
  Lock lock(events_.Mutex());
  SettleLocked();
  // Any read other than LSR breaks a run of idle polls.
  if (offset != kLsr) idlePolls_ = 0;
  switch (offset) {
    case kData:
      // With DLAB set, offsets for data and IER address the divisor's low and high bytes.
      if (lcr_ & kLcrDlab) return divisor_ & 0xFF;
      // An empty receive queue reads as 0.
      if (rx_.empty()) return 0;
      {
        const uint8_t byte = rx_.front();
        rx_.pop_front();
        return byte;
      }
    case kIer: return (lcr_ & kLcrDlab) ? divisor_ >> 8 : ier_;
    // No interrupt is ever pending; bits 6-7 report FIFOs while they are enabled.
    case kIir: return kIirNoInterrupt | ((fcr_ & kFcrEnable) ? kIirFifos : 0);
    case kLcr: return lcr_;
    case kMcr: return mcr_;
    case kLsr: {
      // Only status reads in a row, with nothing moving on the line, count as waiting.
      const uint64_t version = events_.VersionLocked();
      if (version != polledVersion_) {
        polledVersion_ = version;
        idlePolls_ = 0;
      } else if (++idlePolls_ >= kIdlePolls) {
        idlePolls_ = 0;
        if (handingOver_) ReleaseHeldLocked();
        else events_.WaitForChange(lock, version, UntilArrivalLocked(BoardEvents::Clock::now() + kIdleWait));
        SettleLocked();
        // Later reads count from this version, so the change just waited for does not restart the
        // count.
        polledVersion_ = events_.VersionLocked();
      }
      const uint8_t lsr = LsrLocked();
      overrun_ = false;  // reading the status clears the error bits
      return lsr;
    }
    // Modem status always shows carrier, data set ready and clear to send.
    case kMsr: return kMsrLinesUp;
    case kScr: return scr_;
    default: return 0;
  }
}

void Uart::WriteRegister(uint32_t offset, uint32_t value) {
  const auto byte = static_cast<uint8_t>(value);
  std::lock_guard lock(events_.Mutex());
  SettleLocked();
  idlePolls_ = 0;
  switch (offset) {
    case kData:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | byte);
        UpdateFormatLocked();
        return;
      }
      // The observer sees every data write, even muted or dropped ones.
      if (observer_) observer_(Event::Transmit, byte);
      if (muted_) return;
      // A full transmit queue drops the byte. The limit is kFifoSize with FIFOs on and 1 with them
      // off.
      if (tx_.size() >= ((fcr_ & kFcrEnable) ? kFifoSize : 1)) {
        if (observer_) observer_(Event::TxOverflow, byte);
        return;
      }
      QueueTxLocked(byte);
      return;
    case kIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (byte << 8));
        UpdateFormatLocked();
      } else {
        // Only the low four interrupt-enable bits are kept.
        ier_ = byte & 0x0F;
      }
      return;
    case kIir:  // FIFO control
      // Clearing the enable bit empties both queues, as do the clear bits.
      fcr_ = byte & kFcrEnable;
      if ((byte & kFcrClearRx) || !(byte & kFcrEnable)) rx_.clear();
      if ((byte & kFcrClearTx) || !(byte & kFcrEnable)) tx_.clear();
      return;
    case kLcr:
      lcr_ = byte;
      UpdateFormatLocked();
      return;
    // Only the low five MCR bits are kept.
    case kMcr: mcr_ = byte & 0x1F; return;
    case kScr: scr_ = byte; return;
    default: return;
  }
}

std::optional<uint8_t> Uart::ReadByte(BoardEvents::Clock::time_point deadline) {
  Lock lock(events_.Mutex());
  SettleLocked();
  // Each wait ends at the next arrival at the latest, so a due character gets settled.
  while (rx_.empty()) {
    if (events_.Aborted() || BoardEvents::Clock::now() >= deadline) return std::nullopt;
    events_.WaitForChange(lock, events_.VersionLocked(), UntilArrivalLocked(deadline));
    SettleLocked();
  }
  const uint8_t byte = rx_.front();
  rx_.pop_front();
  return byte;
}

void Uart::WriteByte(uint8_t byte) {
  std::lock_guard lock(events_.Mutex());
  QueueTxLocked(byte);
}

bool Uart::WaitTxDrained() {
  Lock lock(events_.Mutex());
  while (!tx_.empty() || shiftBusy_) {
    if (events_.Aborted()) return false;
    // Waits in kIdleWait steps so an abort is noticed.
    events_.WaitForChange(lock, events_.VersionLocked(), BoardEvents::Clock::now() + kIdleWait);
  }
  // A drain that completes as the run aborts still reports failure.
  return !events_.Aborted();
}

bool Uart::WriteThenSetFormat(const std::vector<uint8_t>& bytes, const LineFormat& format) {
  {
    std::lock_guard lock(events_.Mutex());
    SettleLocked();
    for (const uint8_t b : bytes) QueueTxLocked(b);
    // With bytes queued or shifting, the framing waits for TxDone after the last one; with nothing
    // to send it changes at once.
    if (!tx_.empty() || shiftBusy_) formatAfterDrain_ = format;
    else format_ = format;
  }
  return WaitTxDrained();
}

void Uart::SetFormat(const LineFormat& format) {
  std::lock_guard lock(events_.Mutex());
  // Due arrivals are decoded in the old framing before the change.
  SettleLocked();
  format_ = format;
  events_.ChangedLocked();
}

}  // namespace sim
