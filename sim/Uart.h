#pragma once
// The board's 16550-type UART. The line feeds it characters as they complete
// on the wire and takes the characters it transmits; the emulated CPU reads and
// writes its registers; before the CPU runs, the boot program model uses the
// same port without FIFO limits (it keeps up with the line by itself).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "sim/BoardEvents.h"
#include "sim/Faults.h"
#include "sim/LineFormat.h"

namespace sim {

class Uart {
 public:
  static constexpr uint32_t kBase = 0x04001400;
  static constexpr uint32_t kClockBaud = 115200;  // rate at divisor 1
  static constexpr size_t kFifoSize = 16;
  // Registers, two bytes apart.
  static constexpr uint32_t kData = 0, kIer = 2, kIir = 4, kLcr = 6, kMcr = 8, kLsr = 10, kMsr = 12,
                            kScr = 14;
  static constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrThrEmpty = 0x20,
                           kLsrTxEmpty = 0x40;

  enum class Event { Overrun, TxOverflow, Transmit, FormatChanged };
  using Observer = std::function<void(Event, uint8_t)>;

  struct TxChar {
    uint8_t value;
    bool lost;  // dropped on the way by a line fault: it still takes its time on the wire
    // Set when the character went into an idle transmitter: it began on the wire then.
    std::optional<BoardEvents::Clock::time_point> startedAt;
  };

  explicit Uart(BoardEvents& events) : events_(events) {}

  // A new board powers on: boot program mode, the given framing, empty FIFOs, no
  // faults. It hears only characters the line takes from the host from now on.
  void Reset(const LineFormat& format);
  // How characters that came after the boot program's last one reach the CPU.
  // A real boot program hands over in microseconds, before the host's next
  // character can complete; the emulator takes milliseconds to start. Held, what
  // the host sent meanwhile is not found (and cleared) by the loader's start-up but
  // arrives once the loader first waits for input.
  enum class HandOver { Immediate, HoldUntilLoaderWaits };
  // The CPU takes over: 16-byte FIFOs with overrun; line faults count from here.
  void EnterCpuMode(std::vector<ByteFault> rxFaults, std::vector<ByteFault> txFaults,
                    HandOver handOver = HandOver::Immediate);
  void SetObserver(Observer observer);
  // Ignore the CPU's writes from now on (a frozen board).
  void Mute();

  // Line side.
  // `wake` is called when a character enters an idle transmitter, unless the
  // line said it looks again in time to start that character on schedule.
  void SetTxWake(std::function<void()> wake);
  // When the line looks at the transmitter next (time_point::max(): only when woken).
  void SetLineLooksAt(BoardEvents::Clock::time_point at);
  // A character that has arrived.
  void Receive(uint8_t byte);
  // A character the host sent framed as `sent`, complete on the wire at `due`.
  // It reaches the FIFO then, without the line having to wake for it: whoever
  // looks at the UART from then on finds it there, and waits end at `due`.
  void Arrive(uint8_t byte, const LineFormat& sent, BoardEvents::Clock::time_point due);
  std::optional<TxChar> TakeTx();
  void TxDone();
  LineFormat Format();

  // CPU side: offsets from kBase, any access size (the low byte counts).
  uint32_t ReadRegister(uint32_t offset);
  void WriteRegister(uint32_t offset, uint32_t value);

  // Boot program side; false / nothing once the board is aborted.
  std::optional<uint8_t> ReadByte(BoardEvents::Clock::time_point deadline);
  void WriteByte(uint8_t byte);
  bool WaitTxDrained();
  bool Aborted() const { return events_.Aborted(); }
  void SetFormat(const LineFormat& format);
  // Queues `bytes` and moves to `format` the moment the last of them has left
  // the line, before the other side can have read it; waits for that.
  bool WriteThenSetFormat(const std::vector<uint8_t>& bytes, const LineFormat& format);

 private:
  using Lock = std::unique_lock<std::mutex>;
  struct Arrival {
    BoardEvents::Clock::time_point due;
    uint8_t byte;
    LineFormat sent;
  };
  // Moves the arrivals that are due by now into the receiver.
  void SettleLocked();
  void ReceiveLocked(uint8_t byte);
  // A wait's deadline, brought forward to the next arrival.
  BoardEvents::Clock::time_point UntilArrivalLocked(BoardEvents::Clock::time_point deadline) const;
  void QueueTxLocked(uint8_t byte);
  void PutRxLocked(uint8_t byte);  // into the FIFO, or an overrun
  void ReleaseHeldLocked();
  void UpdateFormatLocked();
  uint8_t LsrLocked() const;
  size_t RxCapacityLocked() const;

  BoardEvents& events_;
  LineFormat format_;
  bool cpuMode_ = false;
  std::atomic<bool> muted_{false};  // set without the lock, from inside the observer
  std::deque<uint8_t> rx_, tx_;
  std::deque<uint8_t> held_;  // received during the hand-over to the loader
  bool handingOver_ = false;
  bool shiftBusy_ = false;
  bool overrun_ = false;
  uint8_t ier_ = 0, lcr_ = 3, fcr_ = 0, mcr_ = 0, scr_ = 0;
  uint16_t divisor_ = 48;
  std::optional<LineFormat> formatAfterDrain_;
  ByteFaultFilter rxFaults_, txFaults_;
  Observer observer_;
  std::function<void()> txWake_;
  BoardEvents::Clock::time_point lineLooksAt_ = BoardEvents::Clock::time_point::max();
  std::optional<BoardEvents::Clock::time_point> txStartedAt_;  // of the character the line takes next
  std::deque<Arrival> arriving_;
  // Consecutive LSR reads that saw nothing change: the CPU is polling.
  uint64_t polledVersion_ = ~0ull;
  int idlePolls_ = 0;
};

}  // namespace sim
