// The detection timer's tick: from START to "Target Detected !!!", and the end
// of polling when the port cannot be opened.
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "serial/MsClock.h"
#include "serial/ProtocolBytes.h"
#include "tests/serial/DialogOnLine.h"

namespace {

using serial_test::DialogOnLine;
using serial_test::kProbeAndSetupFrame;
using serial_test::TempXdgHome;
using serial_test::StatusLine;
using serial_test::WaitForStatusLine;

class DetectionTickTest : public DialogOnLine {};

TEST_F(DetectionTickTest, APortThatCannotBeOpenedLogsTwoLinesAndEndsThePolling) {
  const std::string missing = "/nonexistent/morvex-tty";
  dlg->m_serial.SetPortPath(1, missing);
  dlg->m_nPort = 1;
  const int linesBefore = dlg->m_listStatus->count();

  dlg->StartDetectionTimer();
  ASSERT_TRUE(dlg->IsDetectionTimerRunning());
  dlg->OnDetectionTick();
  ASSERT_EQ(dlg->m_listStatus->count(), linesBefore + 2);
  EXPECT_EQ(StatusLine(*dlg, 0), QString::fromStdString(missing + ": No such file or directory"));
  EXPECT_EQ(StatusLine(*dlg, 1), QStringLiteral("Port Initialization Faild."));
  EXPECT_EQ(dlg->m_bPortOpen, 0);
  EXPECT_FALSE(dlg->IsDetectionTimerRunning());
}

TEST_F(DetectionTickTest, StartPollsOnceASecondUntilTheTargetAcknowledges) {
  ScriptedPeer peer;
  ASSERT_FALSE(peer.SlavePath().empty()) << peer.Error();
  const std::string image = (TempXdgHome::Path() / "board.axf").string();
  {
    std::ofstream out(image, std::ios::binary);
    out << std::string(64, '\x5A');
  }
  // The first tick goes unanswered; the second is acknowledged.
  peer.Expect(kProbeAndSetupFrame, 5000).Expect(kProbeAndSetupFrame, 5000).Send({kAck}).Start();

  dlg->m_serial.SetPortPath(1, peer.SlavePath());  // START takes COM1, the first entry
  dlg->OnSelectMain();
  dlg->m_strMainPath = QString::fromStdString(image);
  dlg->m_strMainName = QStringLiteral("board.axf");
  dlg->m_bCheckFileName = 0;
  // The session itself is not under test here: it ends at once.
  std::atomic<int> sessions{0};
  dlg->m_threadBody = [&sessions](CDownloadDlg* d) {
    ++sessions;
    d->ReportTerminated();
    return 0u;
  };
  const int64_t startPressed = MsClock();
  dlg->m_btnStart->click();

  ASSERT_TRUE(WaitForStatusLine(*dlg, QStringLiteral("Target Detected !!!"), 10000)) << peer.Error();
  EXPECT_EQ(peer.Error(), "");
  const std::vector<termios> lines = peer.LineAtEachExpect();
  ASSERT_EQ(lines.size(), 2u);
  for (const termios& line : lines) EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B2400));

  std::ifstream logFile(TempXdgHome::Path() / "state" / "morvex" / "morvex.log");
  const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Target Detected !!!"), std::string::npos);

  // Detection stopped the polling and handed over to the download thread.
  EXPECT_GE(dlg->m_tStart, startPressed + 1000);
  EXPECT_FALSE(dlg->IsDetectionTimerRunning());
  EXPECT_TRUE(WaitForStatusLine(*dlg, QStringLiteral("Downloading Terminated"), 5000));
  EXPECT_EQ(sessions, 1);
}

}  // namespace
