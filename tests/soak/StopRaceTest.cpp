// STOP pressed while a session is on its way out, after its last look at the stop
// request (while its closing warning is on screen): the session still ends as it
// would have, and the window must come to rest with idle controls, START usable
// and no polling behind them.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "app/WarningDlg.h"
#include "tests/e2e/Twin.h"
#include "tests/session/harness/DialogHarness.h"

namespace {

// Presses STOP as soon as the session's closing warning shows.
class StopAtTheFinalWarning : public QObject {
 public:
  explicit StopAtTheFinalWarning(CDownloadDlg& d) : m_dlg(d) { qApp->installEventFilter(this); }
  ~StopAtTheFinalWarning() override { qApp->removeEventFilter(this); }
  bool Pressed() const { return m_pressed; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* warning = dynamic_cast<CWarningDlg*>(watched);
    if (event->type() == QEvent::Show && warning != nullptr &&
        warning->Message() == QStringLiteral("Downloading operation finished.") && !m_pressed) {
      m_pressed = true;
      m_dlg.m_btnStop->click();
    }
    return false;
  }

 private:
  CDownloadDlg& m_dlg;
  bool m_pressed = false;
};

class StopAtTheEnd : public ::testing::TestWithParam<bool> {};

TEST_P(StopAtTheEnd, LeavesIdleControlsWithStartUsable) {
  const bool continuous = GetParam();
  QTemporaryDir dir;
  Twin twin(dir.path(), {"--pace", "off", "--flash-timing", "zero", "--boards", "0"});
  ASSERT_TRUE(twin.Ready()) << twin.Output().toStdString();
  const QString main = dir.path() + "/boardK47.axf";
  QFile file(main);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(3000, '\x5A'));
  file.close();
  DialogHarness h(QStringLiteral("[Ports]\nCOM1=%1\n[Rodidod]\nSelMode=1\nMain=boardK47.axf\nMainPath=%2\n"
                                 "ChecksumFlg=1\nContFlg=%3\nCheckFilenameFlg=0\n")
                      .arg(twin.Link(), main)
                      .arg(continuous ? 1 : 0));
  CDownloadDlg& d = h.Dlg();
  StopAtTheFinalWarning stop(d);
  d.m_btnStart->click();
  ASSERT_TRUE(h.WaitUntil([&] { return stop.Pressed() && !d.IsRunActive(); }, 30000));
  EXPECT_EQ(Tail(h.Events(), 1), std::vector<std::string>{Log("Downloading operation finished.")});
  EXPECT_TRUE(h.ControlsIdle());
  EXPECT_FALSE(d.IsDetectionTimerRunning());
}

INSTANTIATE_TEST_SUITE_P(Sessions, StopAtTheEnd, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ContinuousRearmed" : "NotContinuous"); });

}  // namespace
