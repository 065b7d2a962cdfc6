// The detection polling's tick: from START to "Target Detected !!!", and the end
// of polling when the port cannot be opened.
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "serial/MsClock.h"
#include "serial/ProtocolBytes.h"
#include "session/RunChoices.h"
#include "tests/serial/EngineOnLine.h"
#include "tests/serial/FakeSerialDriver.h"

namespace {

using serial_test::EngineOnLine;
using serial_test::kProbeAndSetupFrame;

class DetectionTickTest : public EngineOnLine {};

TEST_F(DetectionTickTest, APortThatCannotBeOpenedLogsTwoLinesAndEndsThePolling) {
  const std::string missing = "/nonexistent/morvex-tty";
  engine.m_serial.SetPortPath(1, missing);
  engine.m_nPort = 1;

  engine.StartDetectionTimer();
  ASSERT_TRUE(engine.IsPolling());
  EXPECT_EQ(engine.OnDetectionTick(), CDownloadSession::Tick::PortFailed);
  const std::vector<std::string> lines = {Log("Port Initialization Faild."),
                                          Log(missing + ": No such file or directory")};
  EXPECT_EQ(view.Events(), lines);
  EXPECT_EQ(engine.m_bPortOpen, 0);
  EXPECT_FALSE(engine.IsPolling());
}

TEST_F(DetectionTickTest, StartPollsOnceASecondUntilTheTargetAcknowledges) {
  ScriptedPeer peer;
  ASSERT_FALSE(peer.SlavePath().empty()) << peer.Error();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString image = dir.filePath(QStringLiteral("board.axf"));
  {
    std::ofstream out(image.toStdString(), std::ios::binary);
    out << std::string(64, '\x5A');
  }
  // The first tick goes unanswered; the second is acknowledged.
  peer.Expect(kProbeAndSetupFrame, 5000).Expect(kProbeAndSetupFrame, 5000).Send({kAck}).Start();

  engine.m_serial.SetPortPath(1, peer.SlavePath());  // START takes COM1, the first entry
  RunChoices choices;  // "Binary Only", as START hands it over
  choices.mode = 1;
  choices.mainSelected = 1;
  choices.mainPath = image;
  choices.mainName = QStringLiteral("board.axf");
  choices.checkFileName = 0;
  choices.port = 1;
  // The session itself is not under test here: no loader frame is answered, so it
  // ends at its first one. Its warning shows whether detection had stopped the polling.
  std::atomic<int> pollingInSession{-1};
  view.OnWarning([&](const std::string&) { pollingInSession = engine.IsPolling() ? 1 : 0; });
  const int64_t startPressed = MsClock();
  ASSERT_TRUE(engine.Start(choices));

  ASSERT_TRUE(view.WaitForEvent(Log("Target Detected !!!"), 10000)) << peer.Error();
  EXPECT_EQ(peer.Error(), "");
  const std::vector<termios> lines = peer.LineAtEachExpect();
  ASSERT_EQ(lines.size(), 2u);
  for (const termios& line : lines) EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B2400));

  ASSERT_TRUE(view.WaitForRunEnd(5000));
  engine.Join();
  // Detection stopped the polling and handed over to exactly one session.
  EXPECT_GE(engine.m_tStart, startPressed + 1000);
  EXPECT_EQ(pollingInSession, 0);
  EXPECT_EQ(view.Outcome(), RunOutcome::Terminated);
  const std::vector<std::string> reported = {
      Log("Target Detected !!!"), Warning("Loader Downloading Error !!"),
      Log("Downloading Terminated"), Log(std::string(41, '*'))};
  EXPECT_EQ(view.Events(), reported);
}

TEST_F(DetectionTickTest, ADetectedTargetTellsTheSessionLogOnceWhetherThePortRunsInLowLatency) {
  struct Case {
    const char* name;
    bool fakeDriver;  // a driver that offers the mode; otherwise the pseudo-terminal's own answer
    const char* note;
  } cases[] = {
      {"serial driver", true, ": low-latency mode on"},
      {"pseudo-terminal", false, ": low-latency mode off (the driver does not offer it)"},
  };
  for (const Case& c : cases) {
    view.ClearRecords();
    serial_test::FakeSerialDriver driver;
    if (c.fakeDriver) driver.Install(engine.m_serial);
    else engine.m_serial.SetSerialInfoCall(nullptr);
    ScriptedPeer peer;
    ASSERT_FALSE(peer.SlavePath().empty()) << peer.Error();
    // One tick unanswered, then one acknowledged: only the session's start is noted.
    peer.Expect(kProbeAndSetupFrame, 5000).Expect(kProbeAndSetupFrame, 5000).Send({kAck}).Start();
    engine.m_serial.SetPortPath(kTestPort, peer.SlavePath());
    engine.StartDetectionTimer();
    EXPECT_EQ(engine.OnDetectionTick(), CDownloadSession::Tick::NoTarget) << c.name;
    EXPECT_EQ(engine.OnDetectionTick(), CDownloadSession::Tick::Detected) << c.name << peer.Error();
    EXPECT_EQ(view.Notes(), std::vector<std::string>{peer.SlavePath() + c.note}) << c.name;
    // The status list keeps its described lines.
    EXPECT_EQ(view.Events(), std::vector<std::string>{Log("Target Detected !!!")}) << c.name;
    engine.m_serial.Close();
  }
}

}  // namespace
