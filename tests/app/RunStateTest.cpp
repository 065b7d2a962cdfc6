// The run states of the main dialog and the transitions between them, read off
// the controls: which setting controls are enabled, START, STOP, EXIT and the
// detection timer.
#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "app/DownloadDlg.h"
#include "app/UiDispatcher.h"

namespace {
// Bits in the order the setting controls are switched:
// 1016 1017 1018 1003 1004 1000 1001 1015 1014 1008.
constexpr int kAllSettings = 0x3FF;
constexpr int kContinuousOnly = 1 << 8;

struct Controls {
  int settings;
  bool start, stop, exit, timer;
  bool operator==(const Controls&) const = default;
};

void PrintTo(const Controls& c, std::ostream* os) {
  *os << "settings=0x" << std::hex << c.settings << std::dec << " start=" << c.start
      << " stop=" << c.stop << " exit=" << c.exit << " timer=" << c.timer;
}

Controls Snapshot(const CDownloadDlg& d) {
  const QWidget* settings[] = {d.m_radBoth,     d.m_radMain,    d.m_radOgm,
                               d.m_cmbPort,     d.m_cmbBaud,    d.m_btnOpenMain,
                               d.m_btnOpenOgm,  d.m_chkCheckChecksum, d.m_chkContinuous,
                               d.m_chkCheckFileName};
  int mask = 0;
  for (int i = 0; i < 10; ++i) mask |= settings[i]->isEnabled() ? 1 << i : 0;
  return {mask, d.m_btnStart->isEnabled(), d.m_btnStop->isEnabled(), d.m_btnExit->isEnabled(),
          d.IsDetectionTimerRunning()};
}

constexpr Controls kIdle{kAllSettings, true, false, true, false};
constexpr Controls kWaiting{0, false, true, true, true};

// A session stand-in run on the dialog's download thread, as the tick starts it.
void RunSession(CDownloadDlg& d, std::function<unsigned(CDownloadDlg*)> body) {
  d.KillDetectionTimer();
  d.m_threadBody = std::move(body);
  d.StartDownloadThread();
  d.JoinDownloadThread();
}

struct Transition {
  const char* name;
  bool filesExist;
  std::function<void(CDownloadDlg&)> act;
  Controls expected;
  QStringList warnings;
};

void Start(CDownloadDlg& d) { d.m_btnStart->click(); }

const Transition kTransitions[] = {
    {"StartupIsIdle", true, [](CDownloadDlg&) {}, kIdle, {}},
    {"StartWithOpenableFilesWaitsForTarget", true, Start, kWaiting, {}},
    {"StartWithMissingFileFallsBackToIdle", false, Start, kIdle, {"Binary File Open Error !!"}},
    {"StopWhileWaitingEndsThePolling", true,
     [](CDownloadDlg& d) { Start(d); d.m_btnStop->click(); }, kIdle, {}},
    {"TickOnUnopenablePortEndsThePolling", true,
     [](CDownloadDlg& d) { Start(d); d.OnDetectionTick(); },
     {0, false, true, true, false}, {}},
    {"TerminatedSessionReturnsToIdle", true,
     [](CDownloadDlg& d) {
       Start(d);
       RunSession(d, [](CDownloadDlg* s) { s->ReportTerminated(); return 0u; });
     },
     kIdle, {}},
    {"FinishedSessionWithoutContinuousKeepsStopEnabled", true,
     [](CDownloadDlg& d) {
       Start(d);
       RunSession(d, [](CDownloadDlg* s) { s->EnableSettings(); s->EnableStart(); return 0u; });
     },
     {kAllSettings, true, true, true, false}, {}},
    {"FinishedSessionInContinuousWaitsForTheNextBoard", true,
     [](CDownloadDlg& d) {
       Start(d);
       RunSession(d, [](CDownloadDlg* s) {
         s->EnableSettings();
         s->ResetRunState();
         s->StartDetectionTimer();
         s->OpenImageFiles();
         return 0u;
       });
     },
     {kAllSettings, false, true, true, true}, {}},
    {"CheckingContinuousLocksEveryOtherSetting", true,
     [](CDownloadDlg& d) { d.m_chkContinuous->click(); }, {kContinuousOnly, true, false, true, false}, {}},
    {"UncheckingContinuousUnlocksThemAgain", true,
     [](CDownloadDlg& d) { d.m_chkContinuous->click(); d.m_chkContinuous->click(); }, kIdle, {}},
    {"BinaryOnlyDisablesTheOgmOpenButton", true,
     [](CDownloadDlg& d) { d.m_radMain->click(); }, {kAllSettings & ~(1 << 6), true, false, true, false}, {}},
    {"OgmOnlyDisablesTheMainOpenButton", true,
     [](CDownloadDlg& d) { d.m_radOgm->click(); }, {kAllSettings & ~(1 << 5), true, false, true, false}, {}},
};

class RunStateTest : public DialogTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(RunStateTest, EndsInTheExpectedState) {
  const Transition& t = GetParam();
  QString main = Dir() + "/boardK47.axf";
  QString ogm = Dir() + "/boardK47.ogm";
  if (t.filesExist) {
    main = MakeFile("boardK47.axf");
    ogm = MakeFile("boardK47.ogm");
  }
  WriteIni(("SelMode=0\nMain=boardK47.axf\nMainPath=" + main + "\nOgm=boardK47.ogm\nOgmPath=" + ogm +
            "\n").toUtf8());
  CWarningWatcher warnings;
  CDownloadDlg& d = Open();
  t.act(d);
  EXPECT_EQ(Snapshot(d), t.expected);
  EXPECT_EQ(warnings.Messages(), t.warnings);
  EXPECT_EQ(d.windowTitle(), QString::fromLatin1(kFixedTitle));
}

INSTANTIATE_TEST_SUITE_P(Transitions, RunStateTest, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunStateTest, StartFixesTheSessionLineWhateverTheBaudList) {
  MakeFile("a.axf");
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + Dir() + "/a.axf\n").toUtf8());
  CDownloadDlg& d = Open();
  d.m_cmbPort->setCurrentIndex(4);
  d.m_cmbBaud->setCurrentIndex(6);
  d.m_btnStart->click();
  EXPECT_EQ(d.m_nPort, 5);
  EXPECT_EQ(d.m_nBaudRate, 115200);
  EXPECT_EQ(d.m_nByteSize, 8);
  EXPECT_EQ(d.m_nParity, 0);
  EXPECT_EQ(d.m_nStopBits, 0);
  EXPECT_EQ(d.m_nOpenImages, 1);
  EXPECT_TRUE(d.m_fileMain.IsOpen());
  EXPECT_FALSE(d.m_fileOgm.IsOpen());
}

TEST_F(RunStateTest, StopDuringASessionOnlyRequestsTheStop) {
  MakeFile("a.axf");
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + Dir() + "/a.axf\n").toUtf8());
  CDownloadDlg& d = Open();
  d.m_btnStart->click();
  d.KillDetectionTimer();
  std::atomic<bool> stopSeen{false};
  std::atomic<bool> startOffUntilTheSessionEnds{false};
  // The session waits for the UI to press STOP; pressing it is its own last call.
  d.m_threadBody = [&](CDownloadDlg* s) {
    s->Ui().Run([s] { s->m_btnStop->click(); });
    stopSeen = s->m_bStopRequest.load() == 1;
    startOffUntilTheSessionEnds = !s->Ui().Run([s] { return s->m_btnStart->isEnabled(); });
    s->ReportTerminated();
    return 0u;
  };
  d.StartDownloadThread();
  d.JoinDownloadThread();
  EXPECT_TRUE(stopSeen);
  EXPECT_TRUE(startOffUntilTheSessionEnds);
  EXPECT_EQ(Snapshot(d), (Controls{kAllSettings & ~(1 << 6), true, false, true, false}));
  // The files stay open for the session; the terminated report closes nothing.
  EXPECT_TRUE(d.m_fileMain.IsOpen());
  ASSERT_GE(d.m_listStatus->count(), 2);
  EXPECT_EQ(d.m_listStatus->item(0)->text(), QString(41, '*'));
  EXPECT_EQ(d.m_listStatus->item(1)->text(), "Downloading Terminated");
  EXPECT_EQ(d.m_bStopRequest.load(), 1);
}

TEST_F(RunStateTest, StopWhileWaitingClosesThePortAndStopsThePolling) {
  // A pseudo-terminal stands in for the board's line.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  MakeFile("a.axf");
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + Dir() + "/a.axf\n").toUtf8(),
           QByteArray("[Ports]\nCOM1=") + ptsname(master) + "\n");
  CDownloadDlg& d = Open();
  d.m_btnStart->click();
  // As a detection tick leaves it: the port open, the timer running.
  ASSERT_EQ(d.m_serial.Open(1, 2400), 1);
  d.m_bPortOpen = 1;
  d.m_btnStop->click();
  EXPECT_EQ(d.m_serial.m_bOpen, 0);
  EXPECT_FALSE(d.IsDetectionTimerRunning());
  EXPECT_EQ(Snapshot(d), (Controls{kAllSettings & ~(1 << 6), true, false, true, false}));
  close(master);
}

TEST_F(RunStateTest, ExitSetsTheStopRequestAndClosesTheDialog) {
  CDownloadDlg& d = Open();
  d.m_btnExit->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.m_bStopRequest.load(), 1);
}

TEST_F(RunStateTest, EscapeClosesTheDialogWithoutAStopRequest) {
  CDownloadDlg& d = Open();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&d, &escape);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.m_bStopRequest.load(), 0);
}

TEST_F(RunStateTest, SwitchingModesOnlyChangesWhichPathsAreShown) {
  WriteIni("SelMode=0\nMain=m.axf\nMainPath=/x/m.axf\nOgm=o.ogm\nOgmPath=/x/o.ogm\n");
  CDownloadDlg& d = Open();
  const struct {
    QRadioButton* radio;
    const char* mainEdit;
    const char* ogmEdit;
  } steps[] = {{d.m_radOgm, "", "/x/o.ogm"}, {d.m_radMain, "/x/m.axf", ""},
               {d.m_radBoth, "/x/m.axf", "/x/o.ogm"}};
  for (const auto& s : steps) {
    s.radio->click();
    EXPECT_EQ(d.m_editMainPath->text(), s.mainEdit);
    EXPECT_EQ(d.m_editOgmPath->text(), s.ogmEdit);
    EXPECT_EQ(d.m_strMainPath, "/x/m.axf");
    EXPECT_EQ(d.m_strOgmPath, "/x/o.ogm");
  }
}
}  // namespace
