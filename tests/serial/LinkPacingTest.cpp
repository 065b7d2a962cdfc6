// How the link groups its writes and paces its look for input: writes made in a
// batch while received bytes are queued leave together, in order, before the next
// read or wait or at the batch's end; outside a batch every write goes out at once
// and counts what the device took; WaitForLineToDrain sleeps while the written characters are on the line,
// except where the device hands bytes on in batches.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <vector>

#include "serial/SerialLink.h"
#include "tests/serial/LinkOnPty.h"

namespace {

using Bytes = ScriptedPeer::Bytes;
using Clock = std::chrono::steady_clock;

class LinkPacingTest : public serial_test::LinkOnPty {
 protected:
  // Sends `bytes` from the far end and waits until the device holds all of them,
  // so that one read() takes them together.
  void ArriveTogether(const Bytes& bytes) {
    ASSERT_TRUE(peer.SendNow(bytes));
    int waiting = 0;
    pollfd input{link.m_hPort, POLLIN, 0};
    while (ioctl(link.m_hPort, FIONREAD, &waiting) == 0 && waiting < static_cast<int>(bytes.size()))
      ASSERT_GE(poll(&input, 1, 2000), 0);
    ASSERT_EQ(waiting, static_cast<int>(bytes.size()));
  }

  // One wake-up for input that brings `bytes`, all taken but the last `leftQueued`.
  void WakeWith(const Bytes& bytes, int leftQueued = 0) {
    ArriveTogether(bytes);
    ASSERT_TRUE(link.WaitForInput(2000));
    uint8_t byte = 0;
    do {
      ASSERT_EQ(link.Read(&byte, 1), 1);
    } while (link.Queued() > leftQueued);
  }

  int Write(const Bytes& bytes) { return link.Write(bytes.data(), static_cast<int>(bytes.size())); }

  static double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
};

TEST_F(LinkPacingTest, WritesMadeInABatchWhileInputIsQueuedLeaveTogetherInOrderBeforeTheNextRead) {
  peer.Start();  // records every byte the link sends
  ASSERT_EQ(link.Open(1, 115200), 1);
  CSerialLink::WriteBatch batch(link);
  ArriveTogether({0x01, 0x02, 0x03});
  uint8_t byte = 0;
  ASSERT_TRUE(link.WaitForInput(2000));
  ASSERT_EQ(link.Read(&byte, 1), 1);
  ASSERT_EQ(link.Queued(), 2);

  EXPECT_EQ(Write({0xA1, 0xA2}), 2);  // held: the caller has two bytes left to take
  ASSERT_EQ(link.Read(&byte, 1), 1);
  EXPECT_EQ(Write({0xA3}), 1);
  EXPECT_TRUE(peer.WaitReceived(1, 50).empty()) << "held bytes left before the link read or waited";
  ASSERT_EQ(link.Read(&byte, 1), 1);
  ASSERT_EQ(link.Queued(), 0);
  // The queue is empty: this write takes the held bytes with it, ahead of its own.
  EXPECT_EQ(Write({0xB1, 0xB2}), 2);
  EXPECT_EQ(peer.WaitReceived(5, 2000), (Bytes{0xA1, 0xA2, 0xA3, 0xB1, 0xB2}));

  // Held bytes also leave before a wait, and are never lost to a close.
  ArriveTogether({0x04, 0x05});
  ASSERT_EQ(link.Read(&byte, 1), 1);
  EXPECT_EQ(Write({0xC1}), 1);
  ASSERT_EQ(link.Read(&byte, 1), 1);
  link.WaitForInput(0);
  EXPECT_EQ(peer.WaitReceived(6, 2000).back(), 0xC1);
  ArriveTogether({0x06, 0x07});
  ASSERT_EQ(link.Read(&byte, 1), 1);
  EXPECT_EQ(Write({0xD1}), 1);
  link.Close();
  EXPECT_EQ(peer.WaitReceived(7, 2000), (Bytes{0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xC1, 0xD1}));
}

TEST_F(LinkPacingTest, TheEndOfABatchSendsWhatItHeldWithNothingMoreAskedOfTheLink) {
  peer.Start();
  ASSERT_EQ(link.Open(1, 115200), 1);
  ArriveTogether({0x01, 0x02});
  uint8_t byte = 0;
  {
    CSerialLink::WriteBatch batch(link);
    ASSERT_TRUE(link.WaitForInput(2000));
    ASSERT_EQ(link.Read(&byte, 1), 1);
    EXPECT_EQ(Write({0xE1, 0xE2}), 2);
    ASSERT_EQ(link.Read(&byte, 1), 1);  // taken from the queue: nothing sent
    EXPECT_TRUE(peer.WaitReceived(1, 50).empty());
  }
  EXPECT_EQ(peer.WaitReceived(2, 2000), (Bytes{0xE1, 0xE2}));
}

TEST_F(LinkPacingTest, OutsideABatchAWriteGoesOutAtOnceAndCountsWhatTheDeviceTook) {
  peer.Start();
  ASSERT_EQ(link.Open(1, 2400), 1);  // a write limit of 8 ms a byte
  ArriveTogether({0x01, 0x02, 0x03});
  uint8_t byte = 0;
  ASSERT_TRUE(link.WaitForInput(2000));
  ASSERT_EQ(link.Read(&byte, 1), 1);
  ASSERT_GT(link.Queued(), 0);

  EXPECT_EQ(Write({0xA1}), 1);
  EXPECT_EQ(peer.WaitReceived(1, 2000), Bytes{0xA1}) << "a write waited for the queued bytes to be taken";
  // A device that takes nothing within the write limit (its output stopped): the
  // count says so, although received bytes are still queued.
  ASSERT_EQ(tcflow(link.m_hPort, TCOOFF), 0);
  EXPECT_EQ(Write({0xB1, 0xB2}), 0);
  ASSERT_EQ(tcflow(link.m_hPort, TCOON), 0);
  EXPECT_EQ(Write({0xC1}), 1);
  EXPECT_EQ(peer.WaitReceived(2, 2000), (Bytes{0xA1, 0xC1}));
}

TEST_F(LinkPacingTest, WaitForLineToDrainSleepsUntilOnlyTheGivenCharactersAreLeftOnTheLine) {
  ASSERT_EQ(link.Open(1, 2400), 1);  // 10 bits a character: 4.17 ms
  for (int i = 0; i < 3; ++i) WakeWith({0x02});  // the device passes on each byte as it comes
  const auto t0 = Clock::now();
  ASSERT_EQ(Write({1, 2, 3, 4, 5, 6}), 6);
  link.WaitForLineToDrain(2);
  EXPECT_GE(MsSince(t0), 4 * 4.1);
}

TEST_F(LinkPacingTest, NoSleepWhileInputIsQueuedOrWhenTheDeviceHandsBytesOnInBatches) {
  struct Case {
    const char* name;
    std::vector<Bytes> wakes;  // what each wake-up for input brings, in turn
    int leftQueued;            // of the last, still in the link's queue when the line is looked at
    bool sleeps;
  };
  const Case cases[] = {
      {"a byte at a time, as a UART passes them on", {{0x02}, {0x02}, {0x02}}, 0, true},
      {"input still queued", {{0x02}, {0x02}, {0x02, 0x02, 0x02}}, 2, false},
      {"a batch, as an adapter's timer hands them on", {{0x02}, {0x02}, {0x02, 0x02, 0x02}}, 0, false},
      {"a single byte after a batch", {{0x02}, {0x02}, {0x02, 0x02}, {0x02}}, 0, false},
      {"nothing heard yet on a new line", {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(link.Open(1, 300), 1);  // 33 ms a character
    for (size_t i = 0; i < c.wakes.size(); ++i) WakeWith(c.wakes[i], i + 1 == c.wakes.size() ? c.leftQueued : 0);
    const auto t0 = Clock::now();
    ASSERT_EQ(Write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 10);
    link.WaitForLineToDrain(0);
    if (c.sleeps)
      EXPECT_GE(MsSince(t0), 10 * 33.0);
    else
      EXPECT_LT(MsSince(t0), 200.0);
    link.Close();
  }
}

}  // namespace
