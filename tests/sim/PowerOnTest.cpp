// A new board hears only what the host sends once it is powered on: nothing of
// what the line brought while the twin was still setting the board up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>

#include "sim/Board.h"
#include "sim/BootProgram.h"

namespace sim {

void PrintTo(const LineFormat& f, std::ostream* out) {
  *out << f.baud << ' ' << f.dataBits << f.parity << f.stopBits;
}

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = BoardEvents::Clock;

// Probe and setup frame naming the rate of `index` (3: 9600, 7: 115200), no parity, one stop bit.
Bytes Detection(uint8_t index) {
  Bytes frame{0x28, 0x06, 0x53, index, 0x50, 0x00, 0x54, 0x01};
  uint8_t check = 0;
  for (size_t i = 1; i < frame.size(); ++i) check ^= frame[i];
  frame.push_back(check);
  return frame;
}

Bytes Transmitted(Uart& uart) {
  Bytes out;
  while (const auto c = uart.TakeTx()) {
    out.push_back(c->value);
    uart.TxDone();
  }
  return out;
}

TEST(PowerOn, TheBoardAnswersOnlyTheDetectionFrameSentAfterItListens) {
  enum class Stale { Received, CompleteNotTakenIn };
  struct Case {
    const char* name;
    Stale stale;                     // how the frame sent before power-on reached the UART
    bool freshFrame;                 // the host sends another once the board listens
    Bytes answers;
    LineFormat format;               // the board's framing once its answers are out
  };
  const LineFormat detection = BootProgram::kDetectionFormat;
  const Case cases[] = {
      {"received while the flash was set up: not answered", Stale::Received, false, {}, detection},
      {"complete on the wire, not yet taken in: not answered", Stale::CompleteNotTakenIn, false, {}, detection},
      {"the frame after power-on is the one answered", Stale::Received, true, {BootProgram::kAck},
       LineFormat{115200, 8, 'N', 1}},
  };
  for (const Case& c : cases) {
    BoardEvents events;
    Uart uart(events);
    uart.Reset(detection);
    // A poll for a 9600-baud session that the host gave up waiting on.
    for (const uint8_t b : Detection(3)) {
      if (c.stale == Stale::Received) uart.Receive(b);
      else uart.Arrive(b, detection, Clock::now() - std::chrono::seconds(1));
    }
    // Aborted beforehand: the boot program still takes and answers whatever its
    // receiver holds, then stops at its first wait for the line.
    events.Abort();
    EventLog log(std::getenv("SIM_LOG") != nullptr);
    Board::Hooks hooks;
    if (c.freshFrame)
      hooks.poweredOn = [&] {
        for (const uint8_t b : Detection(7)) uart.Receive(b);
      };
    Board board(1, uart, events, FlashTiming::Zero, {}, log, hooks);
    const BoardOutcome outcome = board.Run();
    EXPECT_EQ(outcome.kind, BoardOutcome::Kind::Aborted) << c.name;
    EXPECT_EQ(outcome.detail, "stopped in the boot program") << c.name;
    EXPECT_EQ(Transmitted(uart), c.answers) << c.name;
    EXPECT_EQ(uart.Format(), c.format) << c.name;
  }
}

// The line hands the UART each character with the moment it completes; at a
// reset the ones still on the wire were sent to the board before, not to this one.
TEST(PowerOn, ResetForgetsEveryCharacterTheLineBroughtBefore) {
  const LineFormat detection = BootProgram::kDetectionFormat;
  enum class Before { Received, CompleteNotTakenIn, StillOnTheWire };
  const Before cases[] = {Before::Received, Before::CompleteNotTakenIn, Before::StillOnTheWire};
  for (const Before before : cases) {
    BoardEvents events;
    Uart uart(events);
    uart.Reset(detection);
    const auto start = Clock::now();
    switch (before) {
      case Before::Received: uart.Receive(0x28); break;
      case Before::CompleteNotTakenIn: uart.Arrive(0x28, detection, start - std::chrono::seconds(1)); break;
      case Before::StillOnTheWire: uart.Arrive(0x28, detection, start + std::chrono::milliseconds(20)); break;
    }
    uart.Reset(detection);
    uart.Arrive(0x55, detection, start + std::chrono::milliseconds(40));
    EXPECT_EQ(uart.ReadByte(start + std::chrono::seconds(60)), std::optional<uint8_t>(0x55))
        << "case " << static_cast<int>(before);
  }
}

}  // namespace
}  // namespace sim
