// The run states of the main dialog and the transitions between them, read off
// the controls: which setting controls are enabled, START, STOP, EXIT and the
// detection polling. Transitions through a whole session are in the end-to-end
// tests, against the board twin.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "app/DownloadDlg.h"

namespace {
// Bits in the order the setting controls are switched:
// 1016 1017 1018 1003 1004 1000 1001 1015 1014 1008.
constexpr int kAllSettings = 0x3FF;
// Bit 8 is m_chkContinuous, by its place in the array in Snapshot.
constexpr int kContinuousOnly = 1 << 8;

// One reading of the dialog: the mask of enabled setting controls, then START, STOP and EXIT
// enabled, and whether detection polling runs; the defaulted operator== compares all five.
struct Controls {
  int settings;
  bool start, stop, exit, timer;
  bool operator==(const Controls&) const = default;
};

// GoogleTest calls this to print a Controls in failure messages; the mask is shown in hex to match
// the bit constants.
void PrintTo(const Controls& c, std::ostream* os) {
  *os << "settings=0x" << std::hex << c.settings << std::dec << " start=" << c.start
      << " stop=" << c.stop << " exit=" << c.exit << " timer=" << c.timer;
}

Controls Snapshot(const CDownloadDlg& d) {
  // The order here fixes the bits: 0 both, 1 main, 2 OGM radio, 3 port, 4 baud, 5 open-main, 6
  // open-OGM, 7 checksum, 8 continuous, 9 file-name check; for example, only the continuous box
  // enabled gives 0x100.
  const QWidget* settings[] = {d.m_radBoth,     d.m_radMain,    d.m_radOgm,
                               d.m_cmbPort,     d.m_cmbBaud,    d.m_btnOpenMain,
                               d.m_btnOpenOgm,  d.m_chkCheckChecksum, d.m_chkContinuous,
                               d.m_chkCheckFileName};
  int mask = 0;
  for (int i = 0; i < 10; ++i) mask |= settings[i]->isEnabled() ? 1 << i : 0;
  return {mask, d.m_btnStart->isEnabled(), d.m_btnStop->isEnabled(), d.m_btnExit->isEnabled(),
          d.IsDetectionTimerRunning()};
}

// Idle has every setting, START and EXIT enabled; waiting locks all settings and START, leaves
// STOP and EXIT enabled, with polling running.
constexpr Controls kIdle{kAllSettings, true, false, true, false};
constexpr Controls kWaiting{0, false, true, true, true};

// Serves the window until pred holds or timeoutMs passes; returns pred().
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred() && clock.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Evaluates pred once more, so a condition that became true during the last pass still counts
  // when the time is up.
  return pred();
}

bool Polling(CDownloadDlg& d) { return d.IsDetectionTimerRunning(); }
bool RunOver(CDownloadDlg& d) { return !d.IsRunActive(); }

// A line whose far end never answers: the detection polls it and fails quietly.
class SilentLine {
 public:
  // The master end stays open and nothing is ever written to it, so a port opened on the slave
  // path gets no answer; the path is kept only if grantpt and unlockpt both succeed.
  SilentLine() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) m_path = ptsname(m_master);
  }
  ~SilentLine() {
    if (m_master >= 0) close(m_master);
  }
  // The Ports section mapping COM1 to the slave, given to WriteIni as its second argument.
  QByteArray Ports() const { return "[Ports]\nCOM1=" + m_path + "\n"; }

 private:
  int m_master = -1;
  QByteArray m_path;
};

// One table row: filesExist decides whether the two images are created; act drives the dialog, and
// the expected controls and warning texts are checked afterwards.
struct Transition {
  const char* name;
  bool filesExist;
  bool silentLine;  // COM1 leads to a line that never answers (else to no device)
  std::function<void(CDownloadDlg&)> act;
  Controls expected;
  QStringList warnings;
};

void Start(CDownloadDlg& d) { d.m_btnStart->click(); }

// Without the silent line COM1 leads to no device: the first tick ends polling, yet the expected
// state keeps settings and START locked with STOP enabled.
const Transition kTransitions[] = {
    {"StartupIsIdle", true, true, [](CDownloadDlg&) {}, kIdle, {}},
    {"StartWithOpenableFilesWaitsForTarget", true, true,
     [](CDownloadDlg& d) { Start(d); ASSERT_TRUE(WaitUntil([&] { return Polling(d); })); }, kWaiting, {}},
    {"StartWithMissingFileFallsBackToIdle", false, true,
     [](CDownloadDlg& d) { Start(d); ASSERT_TRUE(WaitUntil([&] { return RunOver(d); })); }, kIdle,
     {"Binary File Open Error !!"}},
    {"StopWhileWaitingEndsThePolling", true, true,
     [](CDownloadDlg& d) {
       Start(d);
       ASSERT_TRUE(WaitUntil([&] { return Polling(d); }));
       // STOP only once polling runs; the row then waits for the run to end before the snapshot.
       d.m_btnStop->click();
       ASSERT_TRUE(WaitUntil([&] { return RunOver(d); }));
     },
     kIdle, {}},
    {"TickOnUnopenablePortEndsThePolling", true, false,
     [](CDownloadDlg& d) { Start(d); ASSERT_TRUE(WaitUntil([&] { return RunOver(d); })); },
     {0, false, true, true, false}, {}},
    {"CheckingContinuousLocksEveryOtherSetting", true, true,
     [](CDownloadDlg& d) { d.m_chkContinuous->click(); }, {kContinuousOnly, true, false, true, false}, {}},
    {"UncheckingContinuousUnlocksThemAgain", true, true,
     [](CDownloadDlg& d) { d.m_chkContinuous->click(); d.m_chkContinuous->click(); }, kIdle, {}},
    {"BinaryOnlyDisablesTheOgmOpenButton", true, true,
     [](CDownloadDlg& d) { d.m_radMain->click(); }, {kAllSettings & ~(1 << 6), true, false, true, false}, {}},
    {"OgmOnlyDisablesTheMainOpenButton", true, true,
     [](CDownloadDlg& d) { d.m_radOgm->click(); }, {kAllSettings & ~(1 << 5), true, false, true, false}, {}},
};

// Each test gets its own SilentLine, built with the fixture.
class RunStateTest : public DialogTest, public ::testing::WithParamInterface<Transition> {
 protected:
  SilentLine m_line;
};

TEST_P(RunStateTest, EndsInTheExpectedState) {
  const Transition& t = GetParam();
  QString main = Dir() + "/boardK47.axf";
  QString ogm = Dir() + "/boardK47.ogm";
  // Without files the paths still name them, so START fails to open the images and raises "Binary
  // File Open Error !!".
  if (t.filesExist) {
    main = MakeFile("boardK47.axf");
    ogm = MakeFile("boardK47.ogm");
  }
  WriteIni(("SelMode=0\nMain=boardK47.axf\nMainPath=" + main + "\nOgm=boardK47.ogm\nOgmPath=" + ogm +
            "\n").toUtf8(),
           t.silentLine ? m_line.Ports() : QByteArray());
  // The watcher exists before Open, so it captures every warning the dialog raises from then on.
  CWarningWatcher warnings;
  CDownloadDlg& d = Open();
  t.act(d);
  EXPECT_EQ(Snapshot(d), t.expected);
  EXPECT_EQ(warnings.Messages(), t.warnings);
  EXPECT_EQ(d.windowTitle(), QString::fromLatin1(kFixedTitle));
}

// The row's name becomes the instance's test name.
INSTANTIATE_TEST_SUITE_P(Transitions, RunStateTest, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunStateTest, StartFixesTheSessionLineWhateverTheBaudList) {
  MakeFile("a.axf");
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + Dir() + "/a.axf\n").toUtf8(), m_line.Ports());
  CDownloadDlg& d = Open();
  // Port index 4 becomes port 5; baud index 6 is chosen, yet the session line must still be 115200
  // baud with 8 data bits, parity 0 and stop bits 0.
  d.m_cmbPort->setCurrentIndex(4);
  d.m_cmbBaud->setCurrentIndex(6);
  d.m_btnStart->click();
  // Either outcome will do, since only the fixed line settings and the opened image are checked.
  ASSERT_TRUE(WaitUntil([&] { return Polling(d) || RunOver(d); }));
  EXPECT_EQ(d.m_nPort, 5);
  EXPECT_EQ(d.m_nBaudRate, 115200);
  EXPECT_EQ(d.m_nByteSize, 8);
  EXPECT_EQ(d.m_nParity, 0);
  EXPECT_EQ(d.m_nStopBits, 0);
  // The engine took the same line and opened the one image the mode asks for.
  const CDownloadSession& s = d.Session();
  EXPECT_EQ(s.m_nPort, 5);
  EXPECT_EQ(s.m_nBaudRate, 115200);
  EXPECT_EQ(s.m_nOpenImages, 1);
  EXPECT_TRUE(s.m_fileMain.IsOpen());
  EXPECT_FALSE(s.m_fileOgm.IsOpen());
}

TEST_F(RunStateTest, StopWhileWaitingClosesThePortAndStopsThePolling) {
  MakeFile("a.axf");
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + Dir() + "/a.axf\n").toUtf8(), m_line.Ports());
  CDownloadDlg& d = Open();
  d.m_btnStart->click();
  ASSERT_TRUE(WaitUntil([&] { return Polling(d); }));
  d.m_btnStop->click();
  // The controls are idle at once, START comes back once the run has ended.
  EXPECT_EQ(Snapshot(d).settings, kAllSettings & ~(1 << 6));
  EXPECT_FALSE(d.m_btnStop->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return RunOver(d); }));
  EXPECT_EQ(d.Session().m_serial.m_bOpen, 0);
  EXPECT_FALSE(d.IsDetectionTimerRunning());
  EXPECT_EQ(Snapshot(d), (Controls{kAllSettings & ~(1 << 6), true, false, true, false}));
}

// Whatever the keyboard pressed last, a greyed-out button hands the focus to the
// status list, and Enter or Return ends nothing while a run goes on.
TEST_F(RunStateTest, KeysNeverReachExitOrStopWhileARunGoesOn) {
  MakeFile("a.axf");
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + Dir() + "/a.axf\n").toUtf8(), m_line.Ports());
  CDownloadDlg& d = Open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  // Each pass starts from a different focused widget; the run is stopped at the end of the pass,
  // so each pass starts idle.
  for (QWidget* focus : std::initializer_list<QWidget*>{d.m_btnStart, d.m_radMain, d.m_btnHelp}) {
    SCOPED_TRACE(focus->objectName().toStdString());
    focus->setFocus();
    d.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return Polling(d); }));
    EXPECT_EQ(QApplication::focusWidget(), d.m_listStatus);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      // Return and Enter are sent to the focus, the dialog, EXIT and STOP; none may close the
      // window or end the polling.
      QTest::keyClick(QApplication::focusWidget(), key);
      QTest::keyClick(&d, key);
      QTest::keyClick(d.m_btnExit, key);
      QTest::keyClick(d.m_btnStop, key);
    }
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(Polling(d));
    // STOP from the keyboard greys itself out: the focus does not fall to EXIT.
    d.m_btnStop->setFocus();
    // Space activates STOP; the focus then goes to the list, not to EXIT.
    QTest::keyClick(d.m_btnStop, Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return RunOver(d); }));
    EXPECT_EQ(QApplication::focusWidget(), d.m_listStatus);
  }
  // Idle again, Escape closes the window as before.
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_FALSE(d.isVisible());
}

// EXIT, unlike Escape in the next test, both hides the dialog and raises the stop request.
TEST_F(RunStateTest, ExitSetsTheStopRequestAndClosesTheDialog) {
  CDownloadDlg& d = Open();
  d.m_btnExit->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.Session().m_bStopRequest.load(), 1);
}

TEST_F(RunStateTest, EscapeClosesTheDialogWithoutAStopRequest) {
  CDownloadDlg& d = Open();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&d, &escape);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.Session().m_bStopRequest.load(), 0);
}

TEST_F(RunStateTest, SwitchingModesOnlyChangesWhichPathsAreShown) {
  // SelMode=0 selects both images, so both paths are shown at first.
  WriteIni("SelMode=0\nMain=m.axf\nMainPath=/x/m.axf\nOgm=o.ogm\nOgmPath=/x/o.ogm\n");
  CDownloadDlg& d = Open();
  const struct {
    QRadioButton* radio;
    const char* mainEdit;
    const char* ogmEdit;
  } steps[] = {{d.m_radOgm, "", "/x/o.ogm"}, {d.m_radMain, "/x/m.axf", ""},
               {d.m_radBoth, "/x/m.axf", "/x/o.ogm"}};
  // Each radio choice shows only the paths for the images it selects, while both stored paths stay
  // unchanged.
  for (const auto& s : steps) {
    s.radio->click();
    EXPECT_EQ(d.m_editMainPath->text(), s.mainEdit);
    EXPECT_EQ(d.m_editOgmPath->text(), s.ogmEdit);
    EXPECT_EQ(d.m_strMainPath, "/x/m.axf");
    EXPECT_EQ(d.m_strOgmPath, "/x/o.ogm");
  }
}
}  // namespace
