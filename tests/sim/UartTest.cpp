// The 16550 model: FIFOs, overrun, line status, divisor and framing, line faults.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "sim/Uart.h"

namespace sim {
namespace {

// A UART at 115200 8N1, in CPU mode with empty fault lists for both directions.
struct UartRig {
  UartRig() {
    uart.Reset({115200, 8, 'N', 1});
    uart.EnterCpuMode({}, {});
  }
  // Drains the transmitter the way the line would: it takes each character, drops those marked
  // lost and reports it done so the next one can be taken.
  std::vector<uint8_t> Transmitted() {
    std::vector<uint8_t> out;
    while (const auto c = uart.TakeTx()) {
      if (!c->lost) out.push_back(c->value);
      uart.TxDone();
    }
    return out;
  }
  BoardEvents events;
  Uart uart{events};
};

// Seventeen bytes into a 16-deep FIFO: one Overrun event, the first sixteen come back in order 0
// to 15, and the seventeenth is gone.
TEST(Uart, ReceiveFifoHoldsSixteenAndOverrunsOnTheSeventeenth) {
  UartRig rig;
  std::vector<Uart::Event> seen;
  rig.uart.SetObserver([&](Uart::Event e, uint8_t) { seen.push_back(e); });
  for (int i = 0; i < 17; ++i) rig.uart.Receive(static_cast<uint8_t>(i));
  EXPECT_EQ(seen, std::vector<Uart::Event>{Uart::Event::Overrun});
  const uint32_t lsr = rig.uart.ReadRegister(Uart::kLsr);
  EXPECT_TRUE(lsr & Uart::kLsrDataReady);
  EXPECT_TRUE(lsr & Uart::kLsrOverrun);
  EXPECT_FALSE(rig.uart.ReadRegister(Uart::kLsr) & Uart::kLsrOverrun) << "reading the status clears it";
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(rig.uart.ReadRegister(Uart::kData), i);
  EXPECT_FALSE(rig.uart.ReadRegister(Uart::kLsr) & Uart::kLsrDataReady);
}

// Mask 0x60 covers the two transmitter bits of the line status: 0x20 for the holding register or
// FIFO being empty, 0x40 for the transmitter being idle. Writes of 0x100 to 0x110: the seventeenth
// overflows, and the first reads back as 0x00.
TEST(Uart, TransmitFifoTakesSixteenAndReportsEmptyOnlyWhenDrained) {
  UartRig rig;
  int overflows = 0;
  rig.uart.SetObserver([&](Uart::Event e, uint8_t) { overflows += e == Uart::Event::TxOverflow; });
  EXPECT_EQ(rig.uart.ReadRegister(Uart::kLsr) & 0x60u, 0x60u);
  for (int i = 0; i < 17; ++i) rig.uart.WriteRegister(Uart::kData, static_cast<uint32_t>(0x100 + i));
  EXPECT_EQ(overflows, 1);
  EXPECT_EQ(rig.uart.ReadRegister(Uart::kLsr) & 0x60u, 0u);
  const auto first = rig.uart.TakeTx();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, 0x00) << "only the low byte of a wide access counts";
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(rig.uart.TakeTx());
  EXPECT_EQ(rig.uart.ReadRegister(Uart::kLsr) & 0x60u, 0x20u) << "FIFO empty, last character still leaving";
  rig.uart.TxDone();
  EXPECT_EQ(rig.uart.ReadRegister(Uart::kLsr) & 0x60u, 0x60u);
}

// Setting bit 7 of the line control sends the data and interrupt-enable writes to the divisor:
// divisor 2 gives 115200 / 2 = 57600. 0x1A selects 7 data bits with even parity. 0x83 opens the
// divisor again so it reads back 2; writing 1 and then 0x03 gives 115200 8N1.
TEST(Uart, DivisorAndLineControlSetTheFraming) {
  UartRig rig;
  rig.uart.WriteRegister(Uart::kLcr, 0x80);
  rig.uart.WriteRegister(Uart::kData, 2);
  rig.uart.WriteRegister(Uart::kIer, 0);
  rig.uart.WriteRegister(Uart::kLcr, 0x1A);  // 7 data bits, even parity
  EXPECT_EQ(rig.uart.Format(), (LineFormat{57600, 7, 'E', 1}));
  rig.uart.WriteRegister(Uart::kLcr, 0x83);
  EXPECT_EQ(rig.uart.ReadRegister(Uart::kData), 2u);
  rig.uart.WriteRegister(Uart::kData, 1);
  rig.uart.WriteRegister(Uart::kLcr, 0x03);
  EXPECT_EQ(rig.uart.Format(), (LineFormat{115200, 8, 'N', 1}));
}

// 0x07 written at the IIR offset reaches the FIFO control register, enabling and clearing both
// FIFOs; the top two IIR bits then read as set.
TEST(Uart, FifoControlClearsTheReceiveFifo) {
  UartRig rig;
  for (int i = 0; i < 5; ++i) rig.uart.Receive(0x41);
  rig.uart.WriteRegister(Uart::kIir, 0x07);
  EXPECT_FALSE(rig.uart.ReadRegister(Uart::kLsr) & Uart::kLsrDataReady);
  EXPECT_EQ(rig.uart.ReadRegister(Uart::kIir) & 0xC0u, 0xC0u);
}

// Without EnterCpuMode the UART holds 100 bytes with no overrun, and once it is empty ReadByte
// gives nothing by its deadline 20 ms ahead.
TEST(Uart, BootProgramSideHasNoFifoLimit) {
  BoardEvents events;
  Uart uart(events);
  uart.Reset({2400, 8, 'N', 1});
  for (int i = 0; i < 100; ++i) uart.Receive(static_cast<uint8_t>(i));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(uart.ReadByte(BoardEvents::Clock::now()), i);
  EXPECT_FALSE(uart.ReadByte(BoardEvents::Clock::now() + std::chrono::milliseconds(20)));
}

TEST(Uart, LineFaultsCountCharactersInEachDirection) {
  BoardEvents events;
  Uart uart(events);
  uart.Reset({115200, 8, 'N', 1});
  // Faults count characters from 1 in each direction: receive drops the 2nd and corrupts the 3rd,
  // and transmit replaces the 1st with 0x55.
  uart.EnterCpuMode({{2, ByteFault::Action::Drop, 0}, {3, ByteFault::Action::Corrupt, 0}},
                    {{1, ByteFault::Action::Replace, 0x55}});
  for (uint8_t b : {0x10, 0x20, 0x30, 0x40}) uart.Receive(b);
  std::vector<uint32_t> got;
  while (uart.ReadRegister(Uart::kLsr) & Uart::kLsrDataReady) got.push_back(uart.ReadRegister(Uart::kData));
  // 0x20 is dropped and 0x30 arrives as 0x31.
  EXPECT_EQ(got, (std::vector<uint32_t>{0x10, 0x31, 0x40}));
  uart.WriteRegister(Uart::kData, 0x99);
  uart.WriteRegister(Uart::kData, 0x99);
  EXPECT_EQ(uart.TakeTx()->value, 0x55);
  uart.TxDone();
  EXPECT_EQ(uart.TakeTx()->value, 0x99);
}

// The status poll must block until the byte lands 100 ms later, checked as fewer than 1000 polls.
TEST(Uart, PollingTheStatusWaitsForTheLineInsteadOfSpinning) {
  UartRig rig;
  std::thread line([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the host is slow to send
    rig.uart.Receive(0x5A);
  });
  int polls = 0;
  while (!(rig.uart.ReadRegister(Uart::kLsr) & Uart::kLsrDataReady)) ++polls;
  line.join();
  EXPECT_EQ(rig.uart.ReadRegister(Uart::kData), 0x5Au);
  // 100 ms of waiting cost a handful of polls, not millions.
  EXPECT_LT(polls, 1000);
}

// Arrive takes the time the character completes on the wire. One completed in the past is in the
// FIFO at the next status read, one due an hour ahead is not, and seventeen completed ones overrun
// just as seventeen received ones do.
TEST(Uart, ArrivalsReachTheFifoWhenTheyCompleteOnTheWire) {
  using Clock = BoardEvents::Clock;
  const LineFormat same{115200, 8, 'N', 1}, slower{57600, 8, 'N', 1};
  struct Case {
    const char* name;
    int arrivals;
    LineFormat sent;
    std::chrono::seconds dueFromNow;
    bool dataReady;
    bool overrun;
  };
  const Case cases[] = {
      {"complete: in the FIFO", 1, same, std::chrono::seconds(-1), true, false},
      {"still on the wire: not yet", 1, same, std::chrono::seconds(3600), false, false},
      {"seventeen complete: the last one overruns", 17, same, std::chrono::seconds(-1), true, true},
      {"seventeen still on the wire: no overrun yet", 17, same, std::chrono::seconds(3600), false, false},
  };
  for (const Case& c : cases) {
    UartRig rig;
    for (int i = 0; i < c.arrivals; ++i) rig.uart.Arrive(static_cast<uint8_t>(0x40 + i), c.sent, Clock::now() + c.dueFromNow);
    const uint32_t lsr = rig.uart.ReadRegister(Uart::kLsr);
    EXPECT_EQ((lsr & Uart::kLsrDataReady) != 0, c.dataReady) << c.name;
    EXPECT_EQ((lsr & Uart::kLsrOverrun) != 0, c.overrun) << c.name;
    if (c.dataReady) {
      EXPECT_EQ(rig.uart.ReadRegister(Uart::kData), 0x40u) << c.name;
    }
  }
  // A character sent at another rate is what the receiver makes of it as it completes.
  UartRig rig;
  rig.uart.Arrive(0x55, slower, Clock::now());
  std::vector<uint32_t> got;
  while (rig.uart.ReadRegister(Uart::kLsr) & Uart::kLsrDataReady) got.push_back(rig.uart.ReadRegister(Uart::kData));
  std::vector<uint32_t> expected;
  // Expected bytes come from the free Receive function, given the sender's and the receiver's
  // formats.
  for (const uint8_t b : Receive(0x55, slower, same)) expected.push_back(b);
  EXPECT_EQ(got, expected);
}

TEST(Uart, WaitForAByteEndsWhenTheArrivalCompletes) {
  BoardEvents events;
  Uart uart(events);
  uart.Reset({2400, 8, 'N', 1});
  const auto start = BoardEvents::Clock::now();
  // The character completes 20 ms after start; the 10 s deadline is only an upper bound.
  uart.Arrive(0x28, {2400, 8, 'N', 1}, start + std::chrono::milliseconds(20));
  // Nobody tells the UART when the character completes: the wait itself ends then.
  EXPECT_EQ(uart.ReadByte(start + std::chrono::seconds(10)), 0x28);
  EXPECT_GE(BoardEvents::Clock::now(), start + std::chrono::milliseconds(20)) << "not before it completed";
}

// SetLineLooksAt tells the UART when the line will next look for characters. A wake is expected
// only when that time is unknown or an hour away, not when it is now.
TEST(Uart, LineIsWokenForATransmissionOnlyWhenItWouldLookTooLate) {
  using Clock = BoardEvents::Clock;
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> looksFromNow;  // nothing: only when woken
    bool woken;
  };
  const Case cases[] = {
      {"line sleeps until woken", std::nullopt, true},
      {"line looks long after the character has left", std::chrono::seconds(3600), true},
      {"line looks in time anyway", std::chrono::seconds(0), false},
  };
  for (const Case& c : cases) {
    UartRig rig;
    int wakes = 0;
    rig.uart.SetTxWake([&] { ++wakes; });
    rig.uart.SetLineLooksAt(c.looksFromNow ? Clock::now() + *c.looksFromNow : Clock::time_point::max());
    const auto before = Clock::now();
    rig.uart.WriteRegister(Uart::kData, 0x42);
    rig.uart.WriteRegister(Uart::kData, 0x43);  // behind the first: never a wake of its own
    EXPECT_EQ(wakes, c.woken ? 1 : 0) << c.name;
    const auto first = rig.uart.TakeTx();
    ASSERT_TRUE(first && first->startedAt) << c.name;
    EXPECT_GE(*first->startedAt, before) << c.name << ": it began on the wire when written";
    rig.uart.TxDone();
    const auto second = rig.uart.TakeTx();
    ASSERT_TRUE(second) << c.name;
    EXPECT_FALSE(second->startedAt) << c.name << ": it follows the first back to back";
    rig.uart.SetTxWake(nullptr);
  }
}

}  // namespace
}  // namespace sim
