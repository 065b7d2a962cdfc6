#pragma once
// One board's life: the boot program takes a loader, the CPU runs it against the
// flash and the UART, and the board is done once the loader has written its
// indicator outputs and the last character has left the UART.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/BoardEvents.h"
#include "sim/EventLog.h"
#include "sim/Faults.h"
#include "sim/Flash.h"
#include "sim/Uart.h"

namespace sim {

struct BoardOutcome {
  enum class Kind { Finished, Crashed, Aborted };
  Kind kind = Kind::Aborted;
  uint32_t indicator = 0;   // Finished: the value the loader wrote
  std::string detail;       // Crashed / Aborted: what happened
  uint64_t instructions = 0;
  double cpuSeconds = 0;    // time the CPU ran, waits for the line or the flash excluded
};

class Board {
 public:
  struct Hooks {
    std::function<void()> poweredOn;      // the boot program listens from now on
    std::function<void()> loaderStarted;  // the CPU is about to run the loader
  };

  Board(int number, Uart& uart, BoardEvents& events, FlashTiming timing, BoardFaults faults,
        const EventLog& log, Hooks hooks = {});
  ~Board();

  // Powers the board on: the UART starts afresh (Uart::Reset) right before the
  // boot program listens, so the board hears nothing the host sent while the
  // twin was still setting it up.
  BoardOutcome Run();
  const Flash& flash() const { return *flash_; }

 private:
  class Watch;

  int number_;
  Uart& uart_;
  BoardEvents& events_;
  BoardFaults faults_;
  const EventLog& log_;
  Hooks hooks_;
  std::unique_ptr<Flash> flash_;
};

}  // namespace sim
