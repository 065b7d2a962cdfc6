// ReadByteTimeout, SendByte and Synchronize against a scripted line.
#include <gtest/gtest.h>

#include <vector>

#include "serial/MsClock.h"
#include "serial/ProtocolBytes.h"
#include "tests/serial/EngineOnLine.h"

namespace {

using serial_test::EngineOnLine;
using Bytes = ScriptedPeer::Bytes;

// Stored in the out-parameter before each read, so finding it afterwards shows that
// ReadByteTimeout wrote nothing.
constexpr uint8_t kUntouched = 0x5A;
constexpr uint8_t kSent = 0x3C;
// Written by the host after an exchange: once the peer has it, everything the
// exchange wrote has been seen too.
constexpr uint8_t kMarker = 0xEE;

class ByteExchangeTest : public EngineOnLine {};

TEST_F(ByteExchangeTest, ReadByteTimeoutTakesAByteWhenItComesAndLeavesALateOneQueued) {
  struct Case {
    const char* name;
    bool queuedBefore;  // the byte is waiting before the call
    // Counted from peer.Start(); with -1 the peer sends nothing once the call has begun.
    int sendAfterMs;    // -1: the peer sends nothing during the call
    int timeoutMs;
    int result;
    // Lower bound on how long the call took, measured from just before peer.Start().
    int minElapsedMs;
  } cases[] = {
      {"a queued byte is returned even with no time-out", true, -1, 0, 1, 0},
      {"a byte arriving during the wait is taken", false, 200, 2000, 1, 200},
      {"nothing arriving gives 0 after the whole time-out", false, -1, 700, 0, 700},
      {"a byte after the deadline stays for the next call", false, 300, 100, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    OpenOn(peer, 2400);
    if (c.queuedBefore) {
      // SendNow followed by WaitForInput puts the byte in the device before the call, so even a
      // time-out of 0 finds it.
      ASSERT_TRUE(peer.SendNow({kSent}));
      ASSERT_TRUE(engine.m_serial.WaitForInput(2000));
    }
    if (c.sendAfterMs >= 0) peer.Send({kSent}, c.sendAfterMs);
    // The clock is read before peer.Start(), so the peer's delay cannot begin earlier than start
    // and the elapsed-time bound holds.
    const int64_t start = MsClock();
    peer.Start();

    uint8_t byte = kUntouched;
    EXPECT_EQ(engine.ReadByteTimeout(c.timeoutMs, &byte), c.result);
    EXPECT_GE(MsClock() - start, c.minElapsedMs);
    // A result of 0 must leave the out-parameter as it was.
    EXPECT_EQ(byte, c.result ? kSent : kUntouched);
    // Only the late case reaches here: sent at 300 ms against a 100 ms time-out. A second read
    // that finds kSent shows the failed call neither took the byte nor discarded it.
    if (!c.result && c.sendAfterMs >= 0) {
      EXPECT_EQ(engine.ReadByteTimeout(2000, &byte), 1);
      EXPECT_EQ(byte, kSent);
    }
  }
}

TEST_F(ByteExchangeTest, SendByteWritesTheLowEightBits) {
  ScriptedPeer peer;
  OpenOn(peer, 115200);
  peer.Expect({0xAB, 0x00}).Start();
  // 0x1AB goes out as 0xAB and 0x100 as 0x00. Each call reports one byte written.
  EXPECT_EQ(engine.SendByte(0x1AB), 1);
  EXPECT_EQ(engine.SendByte(0x100), 1);
  ASSERT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(ByteExchangeTest, SynchronizeMeetsTheLoaderWhicheverSideAsksFirst) {
  struct Case {
    const char* name;
    serial_test::Answers answers;
    int result;
    Bytes sentAfterRequest;
  } cases[] = {
      {"reply at once", {{kSyncReply, 0}}, 1, {}},
      {"the loader's request, then its reply", {{kSyncRequest, 0}, {kSyncReply, 0}}, 1, {}},
      {"the loader's request, then silence: the host replies", {{kSyncRequest, 0}}, 1, {kSyncReply}},
      {"another byte, then silence", {{0x55, 0}}, 0, {}},
      {"silence", {}, 0, {}},
      {"other bytes without a 700 ms pause keep it reading",
       {{0x55, 400}, {0x55, 400}, {0x55, 400}, {kSyncReply, 400}}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    OpenOn(peer, 115200);
    // Every case expects Synchronize to write kSyncRequest first, before any answer is scripted.
    peer.Expect({kSyncRequest});
    serial_test::AddAnswers(peer, c.answers);
    peer.Start();

    const int64_t start = MsClock();
    EXPECT_EQ(engine.Synchronize(), c.result);
    // Only the silent case checks that the whole kSyncTimeoutMs passed.
    if (c.answers.empty()) {
      EXPECT_GE(MsClock() - start, kSyncTimeoutMs);
    }

    // When the marker arrives, everything Synchronize wrote has arrived too. Matching exactly
    // request, the expected extra bytes and the marker shows that nothing else was sent.
    ASSERT_EQ(engine.SendByte(kMarker), 1);
    Bytes expected = {kSyncRequest};
    expected.insert(expected.end(), c.sentAfterRequest.begin(), c.sentAfterRequest.end());
    expected.push_back(kMarker);
    EXPECT_EQ(peer.WaitReceived(expected.size(), 5000), expected);
    EXPECT_EQ(peer.Error(), "");
  }
}

}  // namespace
