// CSerialLink against a pseudo-terminal whose far end is a scripted peer.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "serial/MsClock.h"
#include "serial/SerialLink.h"
#include "tests/serial/LinkOnPty.h"
#include "tests/support/ScriptedPeer.h"

namespace {

using Bytes = ScriptedPeer::Bytes;

// Fills the line's output queue (the descriptor is non-blocking) while nobody
// reads the far end. The kernel moves queued bytes on to the far side's line
// discipline a moment later, which frees room once more: the queue counts as
// full only when no room has appeared for 100 ms.
void FillOutputQueue(int fd) {
  const std::vector<uint8_t> chunk(4096, 0xEE);
  pollfd room{fd, POLLOUT, 0};
  do {
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
  } while (poll(&room, 1, 100) > 0);
}

class SerialLinkTest : public serial_test::LinkOnPty {};

TEST(SerialLinkPortPaths, DefaultsNameTheCommonDevicesAndAnEmptyPathRestoresThem) {
  const char* expected[] = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyACM1",
                            "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS3"};
  CSerialLink link;
  for (int port = 1; port <= CSerialLink::kPortCount; ++port) {
    EXPECT_EQ(link.PortPath(port), expected[port - 1]) << "COM" << port;
  }
  link.SetPortPath(5, "/tmp/elsewhere");
  EXPECT_EQ(link.PortPath(5), "/tmp/elsewhere");
  link.SetPortPath(5, "");
  EXPECT_EQ(link.PortPath(5), "/dev/ttyS0");
  EXPECT_EQ(link.PortPath(0), "");
  EXPECT_EQ(link.PortPath(9), "");
}

TEST_F(SerialLinkTest, OpenNamesThePortAndSetsARaw8N1LineWithoutFlowControl) {
  for (int port : {1, 8}) {
    link.SetPortPath(port, peer.SlavePath());
    ASSERT_EQ(link.Open(static_cast<uint16_t>(port), 2400), 1) << link.m_strLastError;
    EXPECT_EQ(link.m_bOpen, 1);
    EXPECT_EQ(link.m_strPortName, "COM" + std::to_string(port));
    EXPECT_EQ(link.m_strDevicePath, peer.SlavePath());

    const termios line = peer.HostLine();
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B2400));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);

    link.Close();
    EXPECT_EQ(link.m_bOpen, 0);
  }
}

TEST_F(SerialLinkTest, ReadOnAnEmptyQueueReturnsZeroWithoutWaiting) {
  ASSERT_EQ(link.Open(1, 2400), 1);
  uint8_t byte = 0x5A;
  EXPECT_EQ(link.Read(&byte, 1), 0);
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(SerialLinkTest, AOneByteReadLeavesTheRestQueued) {
  ASSERT_EQ(link.Open(1, 2400), 1);
  ASSERT_TRUE(peer.SendNow({0x11, 0x22, 0x33}));
  for (uint8_t expected : {0x11, 0x22, 0x33}) {
    ASSERT_TRUE(link.WaitForInput(2000));
    uint8_t byte = 0;
    ASSERT_EQ(link.Read(&byte, 1), 1);
    EXPECT_EQ(byte, expected);
  }
}

TEST_F(SerialLinkTest, OneReadTakesAllTheDeviceHoldsAndHandsItOutWithoutAskingAgain) {
  ASSERT_EQ(link.Open(1, 2400), 1);
  ASSERT_TRUE(peer.SendNow({0x11, 0x22, 0x33}));
  // The pseudo-terminal may pass the bytes on in parts: wait until all have come.
  uint8_t byte = 0;
  ASSERT_TRUE(link.WaitForInput(2000));
  ASSERT_EQ(link.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 0x11);
  std::vector<uint8_t> rest;
  while (link.Queued() > 0) {
    // Nothing is asked of the device while the link holds bytes: no wait either.
    ASSERT_TRUE(link.WaitForInput(0));
    ASSERT_EQ(link.Read(&byte, 1), 1);
    rest.push_back(byte);
  }
  while (rest.size() < 2 && link.WaitForInput(2000)) {
    ASSERT_EQ(link.Read(&byte, 1), 1);
    rest.push_back(byte);
  }
  EXPECT_EQ(rest, (std::vector<uint8_t>{0x22, 0x33}));
}

TEST_F(SerialLinkTest, BytesTheLinkHoldsAreDiscardedLikeTheDevicesOwn) {
  for (const char* discard : {"line change", "reopen"}) {
    ASSERT_EQ(link.Open(1, 2400), 1);
    ASSERT_TRUE(peer.SendNow({0x01, 0x02, 0x03}));
    ASSERT_TRUE(link.WaitForInput(2000));
    uint8_t byte = 0;
    ASSERT_EQ(link.Read(&byte, 1), 1);
    // Whatever the pseudo-terminal has passed on by now is the link's or the device's.
    if (std::string(discard) == "line change") {
      ASSERT_EQ(link.SetLineSettings(115200, 8, 0, 0), 1);
    } else {
      link.Close();
      ASSERT_EQ(link.Open(1, 2400), 1);
    }
    EXPECT_EQ(link.Queued(), 0) << discard;
    EXPECT_EQ(link.Read(&byte, 1), 0) << discard;
    link.Close();
  }
}

TEST_F(SerialLinkTest, SetLineSettingsDiscardsQueuedInput) {
  ASSERT_EQ(link.Open(1, 2400), 1);
  ASSERT_TRUE(peer.SendNow({0x01, 0x02, 0x03}));
  ASSERT_TRUE(link.WaitForInput(2000));
  ASSERT_EQ(link.SetLineSettings(115200, 8, 0, 0), 1);
  uint8_t byte = 0;
  EXPECT_EQ(link.Read(&byte, 1), 0);
}

TEST_F(SerialLinkTest, BytesWrittenRightBeforeCloseOrALineChangeStillReachThePeer) {
  // More than the far side's line discipline holds, so that part of it still
  // waits in the kernel's queue when the port is closed or reconfigured.
  Bytes data(8000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (bool closeAfter : {true, false}) {
    SCOPED_TRACE(closeAfter ? "Close" : "SetLineSettings");
    ScriptedPeer far;
    ASSERT_FALSE(far.SlavePath().empty()) << far.Error();
    link.SetPortPath(1, far.SlavePath());
    ASSERT_EQ(link.Open(1, 115200), 1);
    // The peer reads nothing until the port has been closed or reconfigured.
    ASSERT_EQ(link.Write(data.data(), static_cast<int>(data.size())), 8000);
    if (closeAfter) {
      link.Close();
    } else {
      ASSERT_EQ(link.SetLineSettings(2400, 8, 0, 0), 1);
    }
    far.Expect(data).Start();
    ASSERT_TRUE(far.WaitDone(5000));
    EXPECT_EQ(far.Error(), "");
    link.Close();
  }
}

TEST_F(SerialLinkTest, LineSettingsReachTheLineAndBadCodesAreRefused) {
  ASSERT_EQ(link.Open(1, 2400), 1);
  struct Case {
    uint32_t rate;
    int parity, stopBits, result;
    speed_t speedSeen;
    bool twoStopBitsSeen;
  } cases[] = {
      {115200, 0, 0, 1, B115200, false},
      {9600, 0, 1, 1, B9600, true},   // one and a half stop bits become two
      {57600, 0, 2, 1, B57600, true},
      {19200, 7, 0, 0, B57600, true},  // refused: the line keeps the previous settings
      {12345, 0, 0, 0, B57600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " parity " << c.parity << " stop " << c.stopBits);
    EXPECT_EQ(link.SetLineSettings(c.rate, 8, c.parity, c.stopBits), c.result);
    const termios line = peer.HostLine();
    EXPECT_EQ(cfgetospeed(&line), c.speedSeen);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBitsSeen);
  }
}

TEST_F(SerialLinkTest, WriteLimitIsSetByOpenAndKeptByALineChange) {
  struct Case {
    const char* name;
    uint32_t openRate;
    uint32_t laterRate;  // 0: no line change
    bool limited;        // 19200 / openRate ms per byte
  } cases[] = {
      {"open at 2400", 2400, 0, true},
      {"open at 2400, then 115200", 2400, 115200, true},
      {"open at 115200", 115200, 0, false},
      {"open at 115200, then 2400", 115200, 2400, false},
  };
  const Bytes data(10, 0x42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer far;
    ASSERT_FALSE(far.SlavePath().empty()) << far.Error();
    link.SetPortPath(1, far.SlavePath());
    ASSERT_EQ(link.Open(1, c.openRate), 1);
    if (c.laterRate) {
      ASSERT_EQ(link.SetLineSettings(c.laterRate, 8, 0, 0), 1);
    }
    FillOutputQueue(link.m_hPort);

    const int64_t start = MsClock();
    if (c.limited) {
      // Nobody drains the line: the write gives up after 8 ms per byte.
      EXPECT_LT(link.Write(data.data(), 10), 10);
      EXPECT_GE(MsClock() - start, 80);
    } else {
      // No limit: the write waits for room however long that takes.
      far.Pause(200).Start();
      EXPECT_EQ(link.Write(data.data(), 10), 10);
      EXPECT_GE(MsClock() - start, 200);
    }
    link.Close();
  }
}

TEST_F(SerialLinkTest, ASecondOpenOfAHeldPortFailsUntilTheHolderCloses) {
  CSerialLink other;
  other.SetPortPath(1, peer.SlavePath());
  ASSERT_EQ(link.Open(1, 2400), 1);
  EXPECT_EQ(other.Open(1, 2400), 0);
  EXPECT_EQ(other.m_bOpen, 0);
  EXPECT_EQ(other.m_strLastError, peer.SlavePath() + ": " + std::strerror(EBUSY));
  link.Close();
  EXPECT_EQ(other.Open(1, 2400), 1) << other.m_strLastError;
}

TEST_F(SerialLinkTest, APortThatCannotBeOpenedNamesThePathAndTheReasonWithoutAMessageBox) {
  const std::string notATty = testing::TempDir() + "morvex_not_a_tty";
  { const int fd = creat(notATty.c_str(), 0600); ASSERT_GE(fd, 0); close(fd); }
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {"/nonexistent/ttyUSB9", ENOENT},
      {notATty, ENOTTY},
  };
  int messages = 0;
  link.m_onFailMessage = [&](const std::string&) { ++messages; };
  for (const Case& c : cases) {
    link.SetPortPath(3, c.path);
    EXPECT_EQ(link.Open(3, 2400), 0);
    EXPECT_EQ(link.m_bOpen, 0);
    EXPECT_EQ(link.m_strPortName, "COM3");
    EXPECT_EQ(link.m_strLastError, c.path + ": " + std::strerror(c.error));
  }
  EXPECT_EQ(messages, 0);
  unlink(notATty.c_str());
}

TEST_F(SerialLinkTest, ALineThatCannotBeConfiguredShowsFailAndReleasesTheDevice) {
  std::vector<std::string> messages;
  link.m_onFailMessage = [&](const std::string& text) { messages.push_back(text); };
  EXPECT_EQ(link.Open(1, 12345), 0);
  EXPECT_EQ(link.m_bOpen, 0);
  EXPECT_EQ(messages, std::vector<std::string>{"Fail!!"});
  EXPECT_NE(link.m_strLastError.find(peer.SlavePath()), std::string::npos);

  CSerialLink other;
  other.SetPortPath(1, peer.SlavePath());
  EXPECT_EQ(other.Open(1, 2400), 1) << other.m_strLastError;
}

}  // namespace
