// OpenPort, DetectTarget and WaitAck against a scripted boot program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/MsClock.h"
#include "serial/ProtocolBytes.h"
#include "tests/serial/EngineOnLine.h"

namespace {

using serial_test::EngineOnLine;
using serial_test::kProbeAndSetupFrame;

class DetectionTest : public EngineOnLine {};

TEST_F(DetectionTest, ProbeAndSetupFrameGoOutAt2400Baud) {
  ScriptedPeer peer;
  // The peer answers the frame with an ACK. It is scripted and started before the port is opened,
  // so it is ready when the frame comes.
  peer.Expect(kProbeAndSetupFrame).Send({kAck}).Start();
  OpenOn(peer, kDetectionBaudRate);
  EXPECT_EQ(engine.m_bPortOpen, 1);
  EXPECT_EQ(engine.DetectTarget(), 1);

  ASSERT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Error(), "");
  // One set of line settings is captured each time an expectation is met. A single Expect gives a
  // single entry.
  const std::vector<termios> lines = peer.LineAtEachExpect();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(cfgetospeed(&lines[0]), static_cast<speed_t>(B2400));
  // PARENB and CSTOPB both clear means no parity bit and one stop bit.
  EXPECT_EQ(lines[0].c_cflag & (PARENB | CSTOPB), 0u);
}

TEST_F(DetectionTest, TheTargetIsDetectedOnlyByAnAckAfterAnyNumberOfNaks) {
  struct Case {
    const char* name;
    serial_test::Answers answers;
    int result;
    int minElapsedMs;
    int leftQueued;  // a byte the failed wait must leave queued, or -1
  } cases[] = {
      {"ACK", {{kAck, 0}}, 1, 0, -1},
      // 400 + 400 ms: each NAK starts a fresh 700 ms wait.
      {"NAK, NAK, ACK", {{kNak, 0}, {kNak, 400}, {kAck, 400}}, 1, 800, -1},
      {"NAK, then silence", {{kNak, 0}}, 0, kAckTimeoutMs, -1},
      {"silence", {}, 0, kAckTimeoutMs, -1},
      {"another byte fails at once", {{0x41, 0}, {kAck, 0}}, 0, 0, kAck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Expect(kProbeAndSetupFrame);
    serial_test::AddAnswers(peer, c.answers);
    peer.Start();
    OpenOn(peer, kDetectionBaudRate);

    const int64_t start = MsClock();
    EXPECT_EQ(engine.DetectTarget(), c.result);
    EXPECT_GE(MsClock() - start, c.minElapsedMs);
    // In the 0x41 case, DetectTarget fails on the other byte without taking the ACK behind it. The
    // follow-up read must still find that ACK.
    if (c.leftQueued >= 0) {
      uint8_t byte = 0;
      EXPECT_EQ(engine.ReadByteTimeout(2000, &byte), 1);
      EXPECT_EQ(byte, c.leftQueued);
    }
    EXPECT_EQ(peer.Error(), "");
  }
}

TEST_F(DetectionTest, BytesReceivedBeforeTheReopenCannotPassForAnAck) {
  ScriptedPeer peer;
  OpenOn(peer, kDetectionBaudRate);
  // A late answer to the previous tick.
  ASSERT_TRUE(peer.SendNow({kAck}));
  // Waiting here makes sure the stale ACK is in the device's input before the reopen.
  ASSERT_TRUE(engine.m_serial.WaitForInput(2000));

  peer.Expect(kProbeAndSetupFrame).Start();
  // Reopening must drop the queued ACK. DetectTarget then sees nothing, returns 0 and waits the
  // whole kAckTimeoutMs.
  ASSERT_EQ(engine.OpenPort(kDetectionBaudRate), 1);
  const int64_t start = MsClock();
  EXPECT_EQ(engine.DetectTarget(), 0);
  EXPECT_GE(MsClock() - start, kAckTimeoutMs);
  ASSERT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(DetectionTest, LineSettingsThatCannotBeAppliedWarnThenLogAndKeepThePortOpen) {
  ScriptedPeer peer;
  // Only the path is set here, because OpenOn would assert that the open succeeded.
  engine.m_serial.SetPortPath(kTestPort, peer.SlavePath());
  engine.m_nParity = 9;  // no such parity code

  // OpenPort returns 0 yet leaves the port open. The same text is reported first as a warning,
  // then as a log line.
  EXPECT_EQ(engine.OpenPort(kDetectionBaudRate), 0);
  EXPECT_EQ(view.Events(), (std::vector<std::string>{Warning("Serial Port Setting Failed."),
                                                     Log("Serial Port Setting Failed.")}));
  EXPECT_EQ(engine.m_serial.m_bOpen, 1);
}

}  // namespace
