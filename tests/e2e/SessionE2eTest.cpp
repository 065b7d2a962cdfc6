// Whole sessions of the real dialog against the board twin: every image
// programmed and verified by the twin, the exact status list, Continuous, every
// failure the twin can provoke, and STOP in each phase.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QFile>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "app/DemoHook.h"
#include "session/PrivateProfile.h"
#include "session/SessionLog.h"
#include "tests/e2e/Twin.h"
#include "tests/session/harness/DialogHarness.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

enum Mode { kBoth = 0, kMainOnly = 1, kOgmOnly = 2 };

// Bounds against a hang, not speed targets: a machine busy with other work (or a
// sanitizer build) slows every paced session many times over.
constexpr int kSessionMs = 300000;  // one whole session, the largest image included
constexpr int kPhaseMs = 120000;    // from START to a phase of the session
constexpr int kRestMs = 30000;      // from a stop to rest: one of the protocol's waits, and room

const std::string kBank0 = "SHARP(LRS1806-Bank0) Flash memory Detected";
const std::string kBank1 = "SHARP(LRS1806-Bank1) Flash memory Detected";

Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Events Prelude() { return {Log("Target Detected !!!"), Log("Downloading Loader. Done (#)")}; }
Events Terminated() { return {Log("Downloading Terminated"), Log(std::string(41, '*'))}; }
Events Finished() {
  return {Log("Total Elapsed Time :#"), Log(std::string(41, '=')),
          Warning("Downloading operation finished."), Log("Downloading operation finished.")};
}

struct Image {
  std::string name;
  Bytes bytes;
};

// The size line of an image, as the pass announces it.
std::string SizeLine(const char* label, const Image& image) {
  char text[256];
  std::snprintf(text, sizeof text, "%s File Name : %s (Size %4zu KB)", label, image.name.c_str(),
                (image.bytes.size() + 1023) / 1024);
  return text;
}

// Identification, erase and the size line of a pass.
Events PassStart(bool ogm, const Image& image) {
  return {Log(ogm ? kBank1 : kBank0), Log("Erasing Flash. Done (#)"),
          Log(SizeLine(ogm ? "Ogm" : "Main", image))};
}

// A whole pass that programs the image correctly, "Check Checksum" on.
Events Pass(bool ogm, const Image& image) {
  const uint32_t sum = WordXor(image.bytes);
  return PassStart(ogm, image) + Events{Log("Downloading File finished (#)"),
                                        Log("Sent checksum : " + Hex(sum)),
                                        Log("Received checksum : " + Hex(sum)),
                                        Log("Final Checksum Comparison finished (#)")};
}

class SessionE2e : public ::testing::Test {
 protected:
  // An image file of size bytes with a tagged name that "Check FileName" accepts.
  Image MakeImage(const char* extension, size_t size, uint8_t seed) {
    Image image{"boardK47_" + std::to_string(size) + "_" + std::to_string(seed) + extension, Bytes(size)};
    for (size_t i = 0; i < size; ++i) image.bytes[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 9));
    QFile file(Path(image));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<qint64>(size));
    return image;
  }

  QString Path(const Image& image) const { return m_dir.path() + "/" + QString::fromStdString(image.name); }

  // Starts the twin with these options and a dialog whose settings point COM1 at it.
  // removeLink: the link to the twin's line is removed as soon as the last loader
  // frame is acknowledged, so that the session's reopening of the port fails.
  void Start(Mode mode, const Image* main, const Image* ogm, const QStringList& twinArgs,
             bool check = true, bool continuous = false, bool removeLink = false, bool pressStart = true) {
    m_h.reset();
    m_twin.reset();
    QStringList args = twinArgs;
    if (!args.contains(QStringLiteral("--pace"))) args << "--pace" << "off";
    if (!args.contains(QStringLiteral("--flash-timing"))) args << "--flash-timing" << "zero";
    m_twin = std::make_unique<Twin>(m_dir.path(), args);
    ASSERT_TRUE(m_twin->Ready()) << m_twin->Output().toStdString();

    QString settings = QStringLiteral("[Ports]\nCOM1=%1\n[Rodidod]\nSelMode=%2\n").arg(m_twin->Link()).arg(mode);
    if (main) settings += QStringLiteral("Main=%1\nMainPath=%2\n").arg(QString::fromStdString(main->name), Path(*main));
    if (ogm) settings += QStringLiteral("Ogm=%1\nOgmPath=%2\n").arg(QString::fromStdString(ogm->name), Path(*ogm));
    settings += QStringLiteral("ChecksumFlg=%1\nContFlg=%2\nCheckFilenameFlg=1\n").arg(check).arg(continuous);
    m_h = std::make_unique<DialogHarness>(settings);
    if (removeLink) {
      const QString link = m_twin->Link();
      m_h->OnTitle([link](const std::string& title) {
        if (title == "Loader : 100%") QFile::remove(link);
      });
    }
    if (pressStart) m_h->Dlg().m_btnStart->click();
  }

  // Serves the dialog until `sessions` sessions have ended and no download thread runs.
  // Generous: a paced session on a machine busy with other work takes far longer
  // than on a quiet one, and how long is not what these tests check.
  bool WaitSessions(int sessions, int timeoutMs = kSessionMs) {
    return m_h->WaitUntil(
        [&] {
          int ended = 0;
          for (const std::string& e : m_h->Events())
            if (e == Log("Downloading operation finished.") || e == Terminated().back()) ++ended;
          // Over, or (Continuous) waiting for the next board.
          return ended >= sessions && (!m_h->Dlg().IsRunActive() || m_h->Dlg().IsDetectionTimerRunning());
        },
        timeoutMs);
  }

  // Images closed by a warning; an end through STOP or a silent failure leaves them open.
  bool FilesOpen() {
    const CDownloadSession& s = m_h->Dlg().Session();
    return s.m_fileMain.IsOpen() || s.m_fileOgm.IsOpen();
  }

  QTemporaryDir m_dir;
  std::unique_ptr<Twin> m_twin;
  std::unique_ptr<DialogHarness> m_h;
};

// ---- images that reach the flash ----

struct ProgramCase {
  Mode mode;
  size_t mainSize, ogmSize;
};

TEST_F(SessionE2e, EveryModeProgramsTheTwinAndItsVerificationPasses) {
  const ProgramCase cases[] = {
      {kBoth, 1025, 6}, {kMainOnly, 0, 0}, {kMainOnly, 2048, 0}, {kOgmOnly, 0, 1}, {kBoth, 300 * 1024, 200 * 1024},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + ": " + std::to_string(c.mainSize) + " + " + std::to_string(c.ogmSize));
    const Image main = MakeImage(".axf", c.mainSize, 1);
    const Image ogm = MakeImage(".ogm", c.ogmSize, 2);
    QStringList verify;
    if (c.mode != kOgmOnly) verify << "--verify-main" << Path(main);
    if (c.mode != kMainOnly) verify << "--verify-ogm" << Path(ogm);
    Start(c.mode, &main, &ogm, verify);
    ASSERT_TRUE(WaitSessions(1));

    Events expected = Prelude();
    if (c.mode != kMainOnly) expected = expected + Pass(true, ogm);
    if (c.mode != kOgmOnly) expected = expected + Pass(false, main);
    EXPECT_EQ(MaskTimes(m_h->Events()), expected + Finished());
    EXPECT_EQ(m_twin->Stop(), 0) << m_twin->Output().toStdString();

    // Finished, not continuous: settings and START enabled, STOP still enabled, files closed.
    EXPECT_TRUE(m_h->Dlg().m_btnStart->isEnabled());
    EXPECT_TRUE(m_h->Dlg().m_btnStop->isEnabled());
    EXPECT_TRUE(m_h->Dlg().m_chkCheckChecksum->isEnabled());
    EXPECT_FALSE(FilesOpen());
    EXPECT_EQ(m_h->Dlg().windowTitle(), QString::fromLatin1(kFixedTitle));
  }
}

TEST_F(SessionE2e, StatusListShowsTheSessionNewestOnTop) {
  const Image main = MakeImage(".axf", 3000, 3);
  const Image ogm = MakeImage(".ogm", 1500, 4);
  Start(kBoth, &main, &ogm, {});
  ASSERT_TRUE(WaitSessions(1));
  Events shown;
  for (int row = m_h->Dlg().m_listStatus->count() - 1; row >= 0; --row)
    shown.push_back(Log(m_h->Dlg().m_listStatus->item(row)->text().toStdString()));
  Events expected = Prelude() + Pass(true, ogm) + Pass(false, main) + Finished();
  expected.erase(expected.end() - 2);  // the warning is not a line of the list
  EXPECT_EQ(MaskTimes(shown), expected);
}

TEST_F(SessionE2e, DemoHookPressesStartThenSavesTheFinalWindowAndCloses) {
  const Image main = MakeImage(".axf", 4096, 11);
  const QString shot = m_dir.path() + QStringLiteral("/final.png");
  setenv("MORVEX_DEMO_START", "1", 1);
  setenv("MORVEX_DEMO_SCREENSHOT", shot.toLocal8Bit().constData(), 1);
  Start(kMainOnly, &main, nullptr, {"--verify-main", Path(main)}, true, false, false, false);
  InstallDemoHook(m_h->Dlg());
  const bool closed = m_h->WaitUntil([&] { return !m_h->Dlg().isVisible(); }, kPhaseMs);
  unsetenv("MORVEX_DEMO_START");
  unsetenv("MORVEX_DEMO_SCREENSHOT");
  ASSERT_TRUE(closed);
  EXPECT_EQ(MaskTimes(m_h->Events()), Prelude() + Pass(false, main) + Finished());
  const QPixmap picture(shot);
  EXPECT_EQ(picture.size(), m_h->Dlg().size());
  EXPECT_EQ(m_twin->Stop(), 0);
}

// ---- Continuous ----

TEST_F(SessionE2e, ContinuousProgramsBoardAfterBoardFromOneStart) {
  const Image main = MakeImage(".axf", 5000, 5);
  const Image ogm = MakeImage(".ogm", 700, 6);
  Start(kBoth, &main, &ogm, {"--boards", "3", "--verify-main", Path(main), "--verify-ogm", Path(ogm)}, true,
        true);
  ASSERT_TRUE(WaitSessions(3, 3 * kSessionMs));
  // Waiting for the next board with the same files open again.
  EXPECT_TRUE(m_h->Dlg().IsDetectionTimerRunning());
  EXPECT_FALSE(m_h->Dlg().m_btnStart->isEnabled());
  EXPECT_TRUE(m_h->Dlg().Session().m_fileMain.IsOpen() && m_h->Dlg().Session().m_fileOgm.IsOpen());
  m_h->Dlg().m_btnStop->click();
  ASSERT_TRUE(m_h->WaitUntil([&] { return !m_h->Dlg().IsRunActive(); }, kRestMs));
  EXPECT_FALSE(m_h->Dlg().IsDetectionTimerRunning());
  EXPECT_TRUE(m_h->ControlsIdle());

  const Events session = Prelude() + Pass(true, ogm) + Pass(false, main) + Finished();
  EXPECT_EQ(MaskTimes(m_h->Events()), session + session + session);
  // The twin ends by itself after its third board, every one verified.
  EXPECT_EQ(m_twin->Finish(20000), 0) << m_twin->Output().toStdString();
}

TEST_F(SessionE2e, FailedSessionEndsTheRepetition) {
  const Image main = MakeImage(".axf", 5000, 7);
  Start(kMainOnly, &main, nullptr, {"--fault", "erase-fail=0:5@2"}, true, true);
  ASSERT_TRUE(WaitSessions(2, 2 * kSessionMs));
  const Events first = Prelude() + Pass(false, main) + Finished();
  const Events second = Prelude() + Events{Log(kBank0), Warning("Flash Erasing Error !"),
                                           Log("Flash Erasing Error !")} + Terminated();
  EXPECT_EQ(MaskTimes(m_h->Events()), first + second);
  EXPECT_FALSE(m_h->Dlg().IsDetectionTimerRunning());
  EXPECT_TRUE(m_h->ControlsIdle());
}

// ---- failures ----

struct FailureCase {
  const char* name;
  QStringList faults;
  Mode mode;
  bool check;
  Events events;  // after "Target Detected !!!", for a 6-byte image
  bool warned;    // a warning closed the image files
  bool removeLink = false;  // the line's device disappears once the loader is acknowledged
};

TEST_F(SessionE2e, EachFailureReportsItsMessagesAndLeavesTheDialogIdle) {
  // Characters count from the loader's start. The twin's loader starts later than
  // the host reopens its port, and which side's sync request gets through decides
  // whether the board's sync reply is its character 2; the faults below are chosen
  // to mean the same either way. Host characters: the sync byte, then the first
  // frame's header (about 2-5), its eight data bytes (6-13), the checksum frame's
  // header (14-17) and the checksum (18-21). Board characters: the identification
  // around 2-6, its bank code after it.
  const Image main = MakeImage(".axf", 6, 8);
  const Image ogm = MakeImage(".ogm", 6, 9);
  const uint32_t sum = WordXor(main.bytes);
  const uint32_t ogmSum = WordXor(ogm.bytes);
  // The halfword at offset 2 left erased (0xFFFF) by a failed program.
  auto unprogrammed = [](const Image& image) {
    const uint32_t word = image.bytes[0] | image.bytes[1] << 8 | image.bytes[2] << 16 | image.bytes[3] << 24;
    return WordXor(image.bytes) ^ word ^ (word | 0xFFFF0000u);
  };
  const std::string loaderDone = Log("Downloading Loader. Done (#)");
  const Events mainStart = Events{loaderDone} + PassStart(false, main);
  const Events ogmStart = Events{loaderDone} + PassStart(true, ogm);
  const std::string done = Log("Downloading File finished (#)");
  const std::string sent = Log("Sent checksum : " + Hex(sum));
  const std::string link = m_dir.path().toStdString() + "/board";

  const FailureCase cases[] = {
      {"boot program silent at a loader frame", {"boot-stop=3"}, kMainOnly, true,
       Events{Warning("Loader Downloading Error !!")} + Terminated(), true},
      {"line gone before the reopen", {}, kMainOnly, true,
       Events{loaderDone, Log("Port Initialization Faild."), Log(link + ": No such file or directory"),
              Warning("Fail setting serial link to 115200 baud."),
              Log("Fail setting serial link to 115200 baud.")} + Terminated(), true, true},
      {"no synchronisation", {"tx-replace=1:0x55", "rx-replace=1:0x55"}, kMainOnly, true,
       Events{loaderDone, Warning("Synchronization Failed"), Log("Synchronization Failed")} + Terminated(), true},
      {"wrong flash: the loader restarts instead of reporting", {"wrong-flash-id"}, kMainOnly, true,
       Events{loaderDone, Warning("Receiving flash ID failed."), Log("Receiving flash ID failed.")} +
           Terminated(), true},
      {"identification of another flash", {"tx-replace=4:0x01"}, kMainOnly, true,
       Events{loaderDone, Log(kBank0), Warning("Mismatched Target Flash."), Log("Mismatched Target Flash."),
              Log("This Program is available for SHARP LRS1806")} + Terminated(), true},
      {"erase stops", {"erase-fail=0:5"}, kMainOnly, true,
       Events{loaderDone, Log(kBank0), Warning("Flash Erasing Error !"), Log("Flash Erasing Error !")} +
           Terminated(), true},
      {"a data byte lost: its credit never comes", {"rx-drop=10"}, kMainOnly, true,
       mainStart + Events{Warning("Flash Writting Error !!"), Log("Flash Writting Error !!")} + Terminated(), true},
      {"a data byte corrupted: write result 0x66", {"rx-corrupt=9"}, kMainOnly, true,
       mainStart + Terminated(), false},
      {"checksum frame refused", {"rx-corrupt=19"}, kMainOnly, true,
       mainStart + Events{done, Warning("Checksum error during sending file"),
                          Log("Checksum error during sending file")} + Terminated(), true},
      {"checksum reply missing", {"hang=checksum"}, kMainOnly, true,
       mainStart + Events{done, sent, Warning("Timeout receiving final checksum"),
                          Log("Timeout receiving final checksum")} + Terminated(), true},
      {"main image programmed wrong", {"program-fail=0:0x2"}, kMainOnly, true,
       mainStart + Events{done, sent, Log("Received checksum : " + Hex(unprogrammed(main))),
                          Warning("Final checksum error"), Log("Final checksum error")} + Terminated(), true},
      {"OGM image programmed wrong fails like the main image", {"program-fail=1:0xE0002"}, kOgmOnly, true,
       ogmStart + Events{done, Log("Sent checksum : " + Hex(ogmSum)),
                         Log("Received checksum : " + Hex(unprogrammed(ogm))), Warning("Final checksum error"),
                         Log("Final checksum error")} + Terminated(), true},
      {"option off: a wrong image still counts as programmed", {"program-fail=0:0x2"}, kMainOnly, false,
       mainStart + Events{done} + Finished(), true},
      {"option off: a checksum frame without credit ends the run there", {"rx-drop=19"}, kMainOnly, false,
       mainStart + Events{done, Warning("Flash Writting Error !!"), Log("Flash Writting Error !!")} + Terminated(),
       true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList args;
    for (const QString& f : c.faults) args << "--fault" << f;
    Start(c.mode, &main, &ogm, args, c.check, false, c.removeLink);
    ASSERT_TRUE(WaitSessions(1));
    EXPECT_EQ(MaskTimes(m_h->Events()), Events{Log("Target Detected !!!")} + c.events);
    EXPECT_FALSE(m_h->Dlg().IsRunActive());
    EXPECT_FALSE(m_h->Dlg().IsDetectionTimerRunning());
    EXPECT_TRUE(m_h->Dlg().m_btnStart->isEnabled());
    EXPECT_EQ(FilesOpen(), !c.warned);
    EXPECT_EQ(m_h->Dlg().windowTitle(), QString::fromLatin1(kFixedTitle));
  }
}

// ---- STOP ----

struct StopCase {
  const char* phase;       // title prefix that shows the phase is under way
  QStringList twinArgs;
  size_t imageSize;
};

TEST_F(SessionE2e, StopInEachPhaseEndsWithTheTerminatedReport) {
  const StopCase cases[] = {
      {"Loader :", {"--pace", "on"}, 6},
      {"Erased", {"--flash-timing", "fast"}, 6},
      {"Main :", {"--pace", "on"}, 96 * 1024},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.phase);
    const Image main = MakeImage(".axf", c.imageSize, 10);
    Start(kMainOnly, &main, nullptr, c.twinArgs);
    ASSERT_TRUE(m_h->WaitUntil(
        [&] {
          const auto titles = m_h->Titles();
          return !titles.empty() && titles.back().rfind(c.phase, 0) == 0;
        },
        kPhaseMs));
    m_h->Dlg().m_btnStop->click();
    // At once: settings back and STOP off; START only once the session has
    // seen the request and ended, so a new run cannot start under it.
    EXPECT_FALSE(m_h->Dlg().m_btnStop->isEnabled());
    EXPECT_TRUE(m_h->Dlg().m_btnOpenMain->isEnabled());
    EXPECT_FALSE(m_h->Dlg().m_btnStart->isEnabled());
    ASSERT_TRUE(WaitSessions(1));
    const Events events = m_h->Events();
    EXPECT_EQ(Tail(events, 2), Terminated());
    for (const std::string& e : events) EXPECT_EQ(e.rfind("warning:", 0), std::string::npos) << e;
    EXPECT_TRUE(m_h->ControlsIdle());
    EXPECT_EQ(m_h->Dlg().windowTitle(), QString::fromLatin1(kFixedTitle));
  }
}

TEST_F(SessionE2e, ClosingTheWindowDuringASessionEndsItSafely) {
  const Image main = MakeImage(".axf", 96 * 1024, 12);
  Start(kMainOnly, &main, nullptr, {"--pace", "on"});
  ASSERT_TRUE(m_h->WaitUntil(
      [&] {
        const auto titles = m_h->Titles();
        return !titles.empty() && titles.back().rfind("Main :", 0) == 0;
      },
      kPhaseMs));
  m_h->Dlg().close();  // the close box
  EXPECT_FALSE(m_h->Dlg().isVisible()) << "the window goes away at once";
  ASSERT_TRUE(m_h->WaitUntil([&] { return !m_h->Dlg().IsRunActive(); }, kRestMs));
  EXPECT_EQ(Tail(m_h->Events(), 2), Terminated());
  m_h.reset();  // the dialog goes only now, its session over
}

// ---- keys ----

// Enter and Return as the operator presses them: to whatever has the keyboard
// focus, which is the status list, never a button.
void PressEnterAndReturn(CDownloadDlg& dlg) {
  EXPECT_EQ(QApplication::focusWidget(), dlg.m_listStatus);
  for (const Qt::Key key : {Qt::Key_Enter, Qt::Key_Return}) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &dlg;
    QTest::keyClick(target, key);
    QTest::keyClick(&dlg, key);
  }
  EXPECT_TRUE(dlg.isVisible());
}

TEST_F(SessionE2e, EnterAndReturnDuringTheEraseAndTheTransferEndNothing) {
  const Image main = MakeImage(".axf", 96 * 1024, 15);
  Start(kMainOnly, &main, nullptr,
        {"--pace", "on", "--flash-timing", "fast", "--verify-main", Path(main)}, true, false, false, false);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&m_h->Dlg()));
  // START from the keyboard: it greys out under the focus, which must not fall to EXIT.
  m_h->Dlg().m_btnStart->setFocus();
  QTest::keyClick(m_h->Dlg().m_btnStart, Qt::Key_Space);
  ASSERT_TRUE(m_h->Dlg().IsRunActive());
  EXPECT_EQ(QApplication::focusWidget(), m_h->Dlg().m_listStatus);
  for (const char* phase : {"Erased", "Main :"}) {
    SCOPED_TRACE(phase);
    ASSERT_TRUE(m_h->WaitUntil(
        [&] {
          const auto titles = m_h->Titles();
          return !titles.empty() && titles.back().rfind(phase, 0) == 0;
        },
        30000));
    PressEnterAndReturn(m_h->Dlg());
  }
  // Even a button that the operator has tabbed to is not pressed by Enter now.
  m_h->Dlg().m_btnExit->setFocus();
  QTest::keyClick(m_h->Dlg().m_btnExit, Qt::Key_Return);
  QTest::keyClick(m_h->Dlg().m_btnStop, Qt::Key_Enter);
  EXPECT_TRUE(m_h->Dlg().isVisible());
  ASSERT_TRUE(WaitSessions(1));
  EXPECT_EQ(MaskTimes(m_h->Events()), Prelude() + Pass(false, main) + Finished());
  EXPECT_EQ(m_twin->Stop(), 0) << m_twin->Output().toStdString();
  // Escape still closes the window as before.
  QTest::keyClick(&m_h->Dlg(), Qt::Key_Escape);
  EXPECT_FALSE(m_h->Dlg().isVisible());
}

// ---- the window answers while the engine works ----

TEST_F(SessionE2e, HelpOpensWhileASessionRuns) {
  const Image main = MakeImage(".axf", 96 * 1024, 13);
  Start(kMainOnly, &main, nullptr, {"--pace", "on", "--verify-main", Path(main)});
  ASSERT_TRUE(m_h->WaitUntil(
      [&] {
        const auto titles = m_h->Titles();
        return !titles.empty() && titles.back().rfind("Main :", 0) == 0;
      },
      kPhaseMs));
  QString helpTitle;
  size_t titlesWhileOpen = 0;
  QTimer::singleShot(0, [&] {
    QWidget* help = QApplication::activeModalWidget();
    if (help == nullptr) return;
    helpTitle = help->windowTitle();
    // The session goes on behind the box: its progress keeps reaching the window.
    const size_t before = m_h->Titles().size();
    m_h->WaitUntil([&] { return m_h->Titles().size() > before + 3; }, kPhaseMs);
    titlesWhileOpen = m_h->Titles().size() - before;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(help, &escape);
  });
  m_h->Dlg().m_btnHelp->click();
  EXPECT_EQ(helpTitle, "HELP");
  EXPECT_GT(titlesWhileOpen, 3u);
  ASSERT_TRUE(WaitSessions(1));
  EXPECT_EQ(MaskTimes(m_h->Events()), Prelude() + Pass(false, main) + Finished());
  EXPECT_EQ(m_twin->Stop(), 0) << m_twin->Output().toStdString();
}

TEST_F(SessionE2e, ContinuousRestartWithADeletedImageEndsTheRunAndTheWindowStillAnswers) {
  // A board that answers again right after each session, and the main image
  // deleted while the first session programs it: the restart cannot reopen it.
  const Image main = MakeImage(".axf", 4096, 14);
  const QString mainPath = Path(main);
  Start(kMainOnly, &main, nullptr, {"--boards", "0"}, true, true, false, false);
  m_h->OnTitle([mainPath](const std::string& title) {
    if (title.rfind("Main :", 0) == 0) QFile::remove(mainPath);
  });
  m_h->Dlg().m_btnStart->click();
  ASSERT_TRUE(m_h->WaitUntil([&] { return !m_h->Dlg().IsRunActive(); }, kSessionMs));
  EXPECT_EQ(MaskTimes(m_h->Events()),
            Prelude() + Pass(false, main) + Finished() + Events{Warning("Binary File Open Error !!")});
  EXPECT_FALSE(m_h->Dlg().IsDetectionTimerRunning());
  EXPECT_TRUE(m_h->ControlsIdle());
  EXPECT_EQ(m_h->Dlg().m_editMainPath->text(), QString());
  // The warning stayed 2 s on screen; the session log keeps it, marked, after the
  // run's last status line.
  QFile log(CSessionLog::DefaultPath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines.back().endsWith(" WARNING: Binary File Open Error !!")) << lines.back().constData();
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(" Downloading operation finished.")) << lines[lines.size() - 2].constData();

  // The window answers a posted call, and EXIT ends it with the settings saved.
  bool answered = false;
  QMetaObject::invokeMethod(&m_h->Dlg(), [&] { answered = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(m_h->WaitUntil([&] { return answered; }, 1000));
  m_h->Dlg().m_btnExit->click();
  EXPECT_FALSE(m_h->Dlg().isVisible());
  // The window's destruction stores the settings; read them before the harness's folder goes.
  QByteArray stored;
  QObject::connect(&m_h->Dlg(), &QObject::destroyed, [&stored] {
    QFile ini(SettingsFilePath());
    if (ini.open(QIODevice::ReadOnly)) stored = ini.readAll();
  });
  m_h.reset();
  EXPECT_TRUE(stored.contains("MainPath=\n")) << stored.constData();
}

}  // namespace
