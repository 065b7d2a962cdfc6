/*
 * Test fixture for one bad-input case. World writes two patterned image files into a temporary
 * folder and puts either a board twin process or a NoisyTarget behind a pseudo-terminal on COM1.
 * It then opens the dialog through DialogHarness with a settings text and sets the user's choices
 * through the controls. When the dialog is destroyed, a connection captures the settings file.
 * Expected and Success build the stored choices and status lines a case compares against, and
 * KillTwin with WarningStopwatch times how long the first warning takes to appear after the twin
 * dies.
 */
#include "tests/badinput/World.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/WarningDlg.h"
#include "session/PrivateProfile.h"

Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The separator is a line of 41 asterisks.
Events Terminated() { return {Log("Downloading Terminated"), Log(std::string(41, '*'))}; }

// rfind from position 0 matches only at the start, so it is a prefix test.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

void WriteAll(const QString& path, const QByteArray& data) {
  QFile file(path);
  // ASSERT_TRUE returns from WriteAll only; the caller carries on with a missing file.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(data);
}

World::World() {
  QByteArray main(4099, '\0'), ogm(1502, '\0');
  // The values wrap to char, giving the images a repeating pattern that differs between the two
  // files.
  for (int i = 0; i < main.size(); ++i) main[i] = static_cast<char>(i * 13 + 5);
  for (int i = 0; i < ogm.size(); ++i) ogm[i] = static_cast<char>(i * 29 + 1);
  mainPath = Path("imgK47.axf");
  ogmPath = Path("imgK47.ogm");
  WriteAll(mainPath, main);
  WriteAll(ogmPath, ogm);
  image.assign(main.begin(), main.end());
}

World::~World() {
  if (heldPort >= 0) close(heldPort);
}

QString World::Path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }

void World::StartTwin(const QStringList& extra) {
  // Resetting first ends the old twin before the new one is constructed; plain assignment would
  // build the new one while the old still ran.
  twin.reset();
  twin = std::make_unique<Twin>(dir.path(), QStringList{"--pace", "off", "--flash-timing", "zero"} + extra);
  ASSERT_TRUE(twin->Ready()) << twin->Output().toStdString();
  line = twin->Link();
}

void World::StartVerifyingTwin() {
  const QString copy = Path("expected.bin");
  // The twin is handed a file copy of the chosen main image to compare the board against.
  WriteAll(copy, QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())));
  StartTwin({"--boards", "1", "--verify-main", copy});
}

void World::UseNoisyTarget(NoisyTarget::Stage stage, int index, Bytes noise) {
  target = std::make_unique<NoisyTarget>(stage, index, std::move(noise));
  peer = std::make_unique<PtyPeer>();
  ASSERT_FALSE(peer->SlavePath().empty());
  // The lambda holds a raw pointer; peer is declared after target, so it is destroyed first and
  // never calls a dead target.
  NoisyTarget* t = target.get();
  peer->Start([t](const Bytes& arrived) { return (*t)(arrived); });
  line = QString::fromStdString(peer->SlavePath());
}

namespace {
int64_t ProcessCpuMs() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  // User plus system time in milliseconds; microsecond parts are summed before dividing.
  return (self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1000 +
         (self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1000;
}

// Notes when the first warning after the twin's death appears.
class WarningStopwatch : public QObject {
 public:
  explicit WarningStopwatch(World& w) : m_w(w), m_cpu0(ProcessCpuMs()) {
    m_clock.start();
    // An application-wide filter sees the Show event of every widget, including warnings opened
    // anywhere.
    qApp->installEventFilter(this);
  }
  ~WarningStopwatch() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the first warning after construction is timed, since the fields start at -1; returning
    // false lets the event go on.
    if (event->type() == QEvent::Show && dynamic_cast<CWarningDlg*>(watched) != nullptr &&
        m_w.killToWarningMs < 0) {
      m_w.killToWarningMs = m_clock.elapsed();
      m_w.killToWarningCpuMs = ProcessCpuMs() - m_cpu0;
    }
    return false;
  }

 private:
  World& m_w;
  QElapsedTimer m_clock;
  int64_t m_cpu0;
};
}  // namespace

void World::KillTwin() {
  // The stopwatch starts before the signal is sent, so its times include the kill and the wait.
  stopwatch = std::make_shared<WarningStopwatch>(*this);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    pid_t parent = 0;
    // Each /proc entry's stat begins with pid, (comm), state and parent pid; entries that do not
    // parse, and processes that are not this test's morvex-board children, are skipped.
    if (!(stat >> pid >> comm >> state >> parent) || parent != getpid() || comm != "(morvex-board)") continue;
    // The pidfd is opened before the kill so poll can wait for the exit: it becomes readable once
    // the process has ended, within 10 s here.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(pid), 0));
    ASSERT_GE(pidFd, 0);
    ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
    pollfd p{pidFd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1) << "the twin did not die";
    close(pidFd);
    // Only the first matching child is killed.
    return;
  }
  ADD_FAILURE() << "no twin to kill";
}

void World::OpenDialog() {
  if (line.isEmpty()) StartTwin();
  // The previous run chose otherwise, so what is stored at the end is this run's choice.
  if (settingsText.isEmpty())
    settingsText = QStringLiteral(
                       "[Ports]\nCOM1=%1\n[Rodidod]\nSelMode=2\nMain=old.axf\nMainPath=/old/old.axf\n"
                       "Ogm=old.ogm\nOgmPath=/old/old.ogm\nChecksumFlg=0\nContFlg=0\nCheckFilenameFlg=0\n")
                       .arg(line);
  h = std::make_unique<DialogHarness>(settingsText);
  // The window's destruction stores the settings; read them before the harness's folder goes.
  QObject::connect(&Dlg(), &QObject::destroyed, [this] {
    savedFileExists = QFile::exists(SettingsFilePath());
    saved = std::make_unique<StoredChoices>(ReadStoredChoices());
  });
  CDownloadDlg& d = Dlg();
  if (startsFromDefaults) {
    EXPECT_TRUE(d.m_radBoth->isChecked());
    EXPECT_FALSE(d.m_chkContinuous->isChecked());
    EXPECT_FALSE(d.m_chkCheckFileName->isChecked());
  }
  // The Ports entry may be gone with an unusable file; COM1 still leads to the line.
  d.Session().m_serial.SetPortPath(1, line.toStdString());
}

void World::Choose() {
  CDownloadDlg& d = Dlg();
  QRadioButton* radio[] = {d.m_radBoth, d.m_radMain, d.m_radOgm};
  // The array order matches the Mode values 0, 1 and 2.
  radio[mode]->click();
  // Clicking only when the state differs sets the box through its own signal path and leaves a
  // matching box untouched.
  if (d.m_chkCheckChecksum->isChecked() != checksum) d.m_chkCheckChecksum->click();
  if (!d.m_chkCheckFileName->isChecked()) d.m_chkCheckFileName->click();
  if (d.m_chkContinuous->isChecked()) d.m_chkContinuous->click();
  d.m_strMainPath = mainPath;
  d.m_strMainName = QFileInfo(mainPath).fileName();
  d.m_editMainPath->setText(mainPath);
  d.m_strOgmPath = ogmPath;
  d.m_strOgmName = QFileInfo(ogmPath).fileName();
  // In main-only mode the OGM edit is emptied while m_strOgmPath still holds the path.
  d.m_editOgmPath->setText(mode == kMainOnly ? QString() : ogmPath);
}

bool World::WaitRest() {
  return h->WaitUntil(
      [this] {
        // The dialog is at rest only when no run is active and no modal window, such as a warning,
        // is open.
        return !Dlg().IsRunActive() &&
               QApplication::activeModalWidget() == nullptr;
      },
      kRestBoundMs);
}

StoredChoices World::Expected() const {
  const auto name = [](const QString& path) { return QFileInfo(path).fileName(); };
  // A forgotten path stores empty name and path, and the port is expected only while portsKept
  // holds.
  return {mode,
          checksum ? 1 : 0,
          1,
          0,
          mainForgotten ? QString() : name(mainPath),
          mainForgotten ? QString() : mainPath,
          ogmForgotten ? QString() : name(ogmPath),
          ogmForgotten ? QString() : ogmPath,
          portsKept ? line : QString()};
}

Events World::Success() const {
  char sum[16];
  // The same value fills both the sent and the received line, formatted as 0x and eight uppercase
  // hex digits.
  std::snprintf(sum, sizeof sum, "0x%08X", WordXor(image));
  return UntilTransfer(image.size()) + Events{Log("Downloading File finished (#)"),
                                              Log(std::string("Sent checksum : ") + sum),
                                              Log(std::string("Received checksum : ") + sum),
                                              Log("Final Checksum Comparison finished (#)"),
                                              Log("Total Elapsed Time :#"),
                                              Log(std::string(41, '=')),
                                              Warning("Downloading operation finished."),
                                              Log("Downloading operation finished.")};
}

Events World::UntilTransfer(size_t size) const {
  char sizeLine[256];
  std::snprintf(sizeLine, sizeof sizeLine, "Main File Name : %s (Size %4zu KB)",
                QFileInfo(mainPath).fileName().toUtf8().constData(), (size + 1023) / 1024);
  return {Log("Target Detected !!!"), Log("Downloading Loader. Done (#)"),
          Log("SHARP(LRS1806-Bank0) Flash memory Detected"), Log("Erasing Flash. Done (#)"), Log(sizeLine)};
}
