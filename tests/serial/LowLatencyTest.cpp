// The driver's low-latency mode: set when the port opens, put back when it
// closes, and left alone without a word where the driver does not offer it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/SerialLink.h"
#include "tests/serial/FakeSerialDriver.h"
#include "tests/serial/LinkOnPty.h"

namespace {

using serial_test::FakeSerialDriver;

// Another flag of the driver's, which the link must keep as it found it.
constexpr int kOtherFlag = ASYNC_SKIP_TEST;
constexpr unsigned long G = TIOCGSERIAL;
constexpr unsigned long S = TIOCSSERIAL;

struct Step {
  unsigned long request;
  int flags;
  bool operator==(const Step&) const = default;
};

std::vector<Step> Steps(const FakeSerialDriver& driver, size_t from = 0) {
  std::vector<Step> steps;
  for (size_t i = from; i < driver.calls.size(); ++i) steps.push_back({driver.calls[i].request, driver.calls[i].flags});
  return steps;
}

void PrintTo(const Step& s, std::ostream* os) {
  *os << (s.request == G ? "get " : "set ") << std::hex << s.flags;
}

class LowLatencyTest : public serial_test::LinkOnPty {};

TEST_F(LowLatencyTest, OpenSetsTheFlagWhereTheDriverOffersItAndCloseTakesOnlyItBack) {
  constexpr int kLow = ASYNC_LOW_LATENCY;
  struct Case {
    const char* name;
    int flagsBefore;
    int refuseGet;
    int refuseSet;
    bool ignores;
    bool lowLatency;          // while open
    std::vector<Step> open;   // calls made by Open
    std::vector<Step> close;  // calls made by Close
  } cases[] = {
      {"driver offers it", kOtherFlag, 0, 0, false, true,
       {{G, kOtherFlag}, {S, kOtherFlag | kLow}, {G, kOtherFlag | kLow}},
       {{G, kOtherFlag | kLow}, {S, kOtherFlag}}},
      {"already on: left as it is", kOtherFlag | kLow, 0, 0, false, true, {{G, kOtherFlag | kLow}}, {}},
      {"no serial driver (pseudo-terminal)", 0, ENOTTY, 0, false, false, {}, {}},
      {"driver refuses the setting", kOtherFlag, 0, EINVAL, false, false, {{G, kOtherFlag}}, {}},
      {"driver takes the call and ignores the flag", kOtherFlag, 0, 0, true, false,
       {{G, kOtherFlag}, {S, kOtherFlag | kLow}, {G, kOtherFlag}},
       {{G, kOtherFlag}, {S, kOtherFlag}}},
  };
  for (const Case& c : cases) {
    FakeSerialDriver driver;
    driver.flags = c.flagsBefore;
    driver.refuseGet = c.refuseGet;
    driver.refuseSet = c.refuseSet;
    driver.ignoresLowLatency = c.ignores;
    driver.Install(link);

    ASSERT_EQ(link.Open(1, 115200), 1) << c.name << ": " << link.m_strLastError;
    EXPECT_EQ(link.LowLatency(), c.lowLatency) << c.name;
    EXPECT_EQ(Steps(driver), c.open) << c.name;
    for (const auto& call : driver.calls) EXPECT_EQ(call.fd, link.m_hPort) << c.name;
    const size_t opened = driver.calls.size();

    link.Close();
    EXPECT_FALSE(link.LowLatency()) << c.name;
    EXPECT_EQ(Steps(driver, opened), c.close) << c.name;
    EXPECT_EQ(driver.flags, c.flagsBefore) << c.name;
  }
}

TEST_F(LowLatencyTest, AnOpenThatFailsAfterSettingTheFlagPutsItBack) {
  FakeSerialDriver driver;
  driver.Install(link);
  link.m_onFailMessage = [](const std::string&) {};
  EXPECT_EQ(link.Open(1, 12345), 0);  // a rate the line refuses, after the flag was set
  EXPECT_EQ(driver.flags, 0);
  ASSERT_FALSE(driver.calls.empty());
  EXPECT_EQ(driver.calls.back().request, TIOCSSERIAL);
}

TEST_F(LowLatencyTest, ReopeningSetsItAgainAndAPseudoTerminalOpensWithoutIt) {
  FakeSerialDriver driver;
  driver.Install(link);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(link.Open(1, 2400), 1) << link.m_strLastError;
    EXPECT_TRUE(link.LowLatency()) << round;
    EXPECT_EQ(driver.flags, ASYNC_LOW_LATENCY) << round;
    // Open on an open link releases the old descriptor first, flag included.
  }
  link.Close();
  EXPECT_EQ(driver.flags, 0);

  // The real call on a pseudo-terminal: refused, and the port opens all the same.
  CSerialLink plain;
  plain.SetPortPath(1, peer.SlavePath());
  ASSERT_EQ(plain.Open(1, 2400), 1) << plain.m_strLastError;
  EXPECT_FALSE(plain.LowLatency());
}

}  // namespace
