// Status list, session log file, warning box and the resets that follow them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>

#include "AppTestSupport.h"
#include "app/CaptionColours.h"
#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"
#include "session/SessionLog.h"
#include "app/WarningDlg.h"

namespace {
// Reads the whole file and splits it on newlines, dropping empty pieces, so a trailing newline
// adds no entry; a file that cannot be opened gives an empty list, which makes the callers' size
// assertions fail instead of indexing out of range.
QStringList FileLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST_F(DialogTest, The101stLineDropsTheOldestAndEveryLineReachesTheLogFile) {
  CDownloadDlg& d = Open();
  for (int i = 1; i <= 101; ++i) d.LogStatus(QString("line %1").arg(i));
  ASSERT_EQ(d.m_listStatus->count(), 100);
  EXPECT_EQ(d.m_listStatus->item(0)->text(), "line 101");
  EXPECT_EQ(d.m_listStatus->item(99)->text(), "line 2");

  const QStringList lines = FileLines(LogPath());
  ASSERT_EQ(lines.size(), 101);
  // A timestamp with milliseconds and either a numeric offset or Z, then one space and the
  // message; group 2 is the line number, so file line i must carry number i + 1.
  const QRegularExpression stamped(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z) line (\d+)$)");
  for (int i = 0; i < 101; ++i) {
    const auto match = stamped.match(lines[i]);
    ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(match.captured(2).toInt(), i + 1);
  }
}

// LogNote writes only to the log file: the list holds just the status line, while the file has two
// lines with the note second.
TEST_F(DialogTest, NoteGoesToTheLogFileButNotToTheStatusList) {
  CDownloadDlg& d = Open();
  d.LogStatus(QStringLiteral("Target Detected !!!"));
  d.LogNote(QStringLiteral("/dev/ttyUSB0: low-latency mode on"));
  ASSERT_EQ(d.m_listStatus->count(), 1);
  EXPECT_EQ(d.m_listStatus->item(0)->text(), QStringLiteral("Target Detected !!!"));
  const QStringList lines = FileLines(LogPath());
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" /dev/ttyUSB0: low-latency mode on"))) << lines[1].toStdString();
}

// With a 300-byte limit, twenty timestamped entries of about thirty characters each overflow it,
// so at least one rotation has moved older lines to path.1 and the current file stays within the
// limit.
TEST_F(DialogTest, SessionLogStartsAFreshFileAtItsSizeLimit) {
  const QString path = Dir() + "/log/rotating.log";
  CSessionLog log(path, 300);
  for (int i = 0; i < 20; ++i) log.Append(QString("entry %1 of the rotation test").arg(i));
  const QStringList current = FileLines(path);
  const QStringList previous = FileLines(path + ".1");
  ASSERT_FALSE(current.isEmpty());
  ASSERT_FALSE(previous.isEmpty());
  EXPECT_LE(QFileInfo(path).size(), 300);
  EXPECT_TRUE(current.last().endsWith("entry 19 of the rotation test"));
  // The rotated file holds the lines just before the current file's first.
  EXPECT_TRUE(current.first().contains(
      QString("entry %1 ").arg(previous.last().section("entry ", 1).section(' ', 0, 0).toInt() + 1)));
}

// ReportTerminated adds two rows, and because the newest row goes on top, the 41-asterisk row was
// added after "Downloading Terminated"; it also raises the stop request.
TEST_F(DialogTest, TerminatedReportPutsTheAsteriskLineOnTop) {
  CDownloadDlg& d = Open();
  d.Session().ReportTerminated();
  ASSERT_EQ(d.m_listStatus->count(), 2);
  EXPECT_EQ(d.m_listStatus->item(0)->text(), QString(41, '*'));
  EXPECT_EQ(d.m_listStatus->item(1)->text(), "Downloading Terminated");
  EXPECT_EQ(d.Session().m_bStopRequest.load(), 1);
}

// A run waiting for its target, the progress bar showing text and a title of
// its own: everything a warning has to put back.
void PrepareBusyRun(CDownloadDlg& d) {
  // The loop below serves events for up to 10 s, until the run has ended by itself.
  d.m_btnStart->click();
  // Every port leads nowhere: the first tick ends the polling and the run, with
  // the image still open.
  QElapsedTimer waited;
  waited.start();
  while (d.IsRunActive() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_FALSE(d.IsRunActive());
  CDownloadSession& s = d.Session();
  // The main image must still be open here, so that the reset's closing of it is observable.
  ASSERT_TRUE(s.m_fileMain.IsOpen());
  // Each of these values is one that ExpectResetAfterWarning requires to be cleared: text shown, a
  // non-zero position, a custom title, the port and target flags set.
  d.SetProgressShowText(true);
  d.SetProgressPos(40);
  d.SetTitle("Downloading Loader :  40%");
  s.m_bPortOpen = 1;
  s.m_bTargetDetected = 1;
}

// Checks that the reset closes both images, restores the fixed title, hides the bar's text at
// position 0, keeps each label colour at least kMinCaptionContrast from its background, zeroes the
// image count, main length and all three flags.
void ExpectResetAfterWarning(CDownloadDlg& d) {
  const CDownloadSession& s = d.Session();
  EXPECT_FALSE(s.m_fileMain.IsOpen());
  EXPECT_FALSE(s.m_fileOgm.IsOpen());
  EXPECT_EQ(d.windowTitle(), QString::fromLatin1(kFixedTitle));
  EXPECT_FALSE(d.m_progress->GetShowText());
  EXPECT_EQ(d.m_progress->GetPos(), 0);
  EXPECT_GE(ContrastRatio(d.m_progress->GetLabelColorOnFill(), d.m_progress->GetFillColor()), kMinCaptionContrast);
  EXPECT_GE(ContrastRatio(d.m_progress->GetLabelColorOnEmpty(), d.m_progress->GetEmptyColor()), kMinCaptionContrast);
  EXPECT_EQ(s.m_nOpenImages, 0);
  EXPECT_EQ(s.m_nMainLength, 0u);
  EXPECT_EQ(s.m_bPortOpen, 0);
  EXPECT_EQ(s.m_bTargetDetected, 0);
  EXPECT_EQ(s.m_bStopRequest.load(), 0);
}

TEST_F(DialogTest, WarningClosesItselfAfterTwoSecondsAndResetsTheRun) {
  const QString main = MakeFile("a.axf", 100);
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + main + "\n").toUtf8());
  CDownloadDlg& d = Open();
  PrepareBusyRun(d);
  // With closeAtOnce false the box is left to close itself, so ShowWarning returns only after the
  // box's lifetime; the lower bound allows 20 ms of timer slack.
  CWarningWatcher watcher(/*closeAtOnce=*/false);
  // Counted before the warning, so that the check after it shows that it added no row.
  const int linesBefore = d.m_listStatus->count();
  QElapsedTimer shown;
  shown.start();
  d.Session().ShowWarning("Flash Writting Error !!");
  // It closes by itself: not before its two seconds, and not much later.
  EXPECT_GE(shown.elapsed(), CWarningDlg::kLifetimeMs - 20);
  EXPECT_LE(shown.elapsed(), 2500);
  EXPECT_EQ(watcher.Messages(), QStringList{"Flash Writting Error !!"});
  ExpectResetAfterWarning(d);
  // The status list is not a channel of the warning.
  EXPECT_EQ(d.m_listStatus->count(), linesBefore);
}

// The box here is closed before its lifetime ends, and the same reset checklist must hold.
TEST_F(DialogTest, WarningClosedSoonerByEscapeResetsTheSame) {
  const QString main = MakeFile("a.axf", 100);
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + main + "\n").toUtf8());
  CDownloadDlg& d = Open();
  PrepareBusyRun(d);
  CWarningWatcher watcher;
  d.Session().ShowWarning("Final checksum error");
  EXPECT_EQ(watcher.Messages(), QStringList{"Final checksum error"});
  ExpectResetAfterWarning(d);
}

// The box closes by itself after two seconds; the log file keeps each warning,
// marked, whether the engine or START raised it, and the list stays as it was.
TEST_F(DialogTest, EveryWarningReachesTheLogFileMarkedAsAWarning) {
  // No Main path is set, so START raises "Select Source <*.axf> File !!"; together with the direct
  // ShowWarning, two warnings go to the file, each with "WARNING: ", in the order raised.
  WriteIni("SelMode=1\n");
  CDownloadDlg& d = Open();
  CWarningWatcher watcher;
  d.m_btnStart->click();  // no main image chosen
  d.ShowWarning(QStringLiteral("Binary File Open Error !!"));
  EXPECT_EQ(watcher.Messages(), (QStringList{"Select Source <*.axf> File !!", "Binary File Open Error !!"}));
  EXPECT_EQ(d.m_listStatus->count(), 0);
  const QStringList lines = FileLines(LogPath());
  ASSERT_EQ(lines.size(), 2);
  const QRegularExpression marked(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z) WARNING: (.*)$)");
  for (int i = 0; i < 2; ++i) {
    const auto match = marked.match(lines[i]);
    ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(match.captured(2), watcher.Messages()[i]);
  }
}

// Each key gets a fresh box; sendEvent delivers the key press synchronously, so the box must
// already be hidden when it returns.
TEST(WarningDlgTest, EnterOrEscapeCloseItAtOnce) {
  for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    CWarningDlg warning;
    warning.SetMessage("Select Main or Second Flash !!");
    warning.show();
    ASSERT_TRUE(warning.isVisible());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&warning, &press);
    EXPECT_FALSE(warning.isVisible()) << key;
  }
}

// The caption begins with a space, and neither the close-button nor the system-menu hint is set.
TEST(WarningDlgTest, HasNoCloseBoxAndTheWarningCaption) {
  CWarningDlg warning;
  EXPECT_EQ(warning.windowTitle(), " Warning !!");
  EXPECT_FALSE(warning.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(warning.windowFlags() & Qt::WindowSystemMenuHint);
}
}  // namespace
