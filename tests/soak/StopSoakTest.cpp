// Hundreds of sessions of the real dialog against the board twin, each ended at a
// random instant by STOP or by closing the window. Every one must come back to rest
// within a bounded wait and leave nothing behind: no running thread or timer, no
// extra descriptor for an image or a line, image files closed after a warning, the
// port free for the next session, and the choices stored when the window closes.
// The sessions are shared among a few worker processes of this test that run side by
// side (SOAK_WORKERS, default 4; each has its own twin and dialog), since most of a
// session is waiting. SOAK_SEED=<n> replays a run; SOAK_SESSIONS=<n> sets how many
// sessions it has; a worker's own seed with SOAK_WORKERS=1 replays that worker alone.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/Twin.h"
#include "tests/session/harness/DialogHarness.h"
#include "tests/soak/SoakWorkers.h"
#include "tests/soak/StoredChoices.h"

namespace {

using Clock = std::chrono::steady_clock;
using Events = std::vector<std::string>;

constexpr int kDefaultSessions = 200;
constexpr int kDefaultWorkers = 4;
// A stop lands at a random instant of the session, or a little after one of its
// status lines, so that short phases are hit as well as long ones.
constexpr int kAfterLineMaxMs = 40;
// Every stop point of a session is followed by at most one of the protocol's 3.5 s
// waits before the session sees the request; far more than that is a hang. Room
// for a sanitizer build on a busy machine.
constexpr int kEndBoundMs = 30000;
// A whole session, or the way to one of its status lines: bounds against a hang
// only, however busy the machine.
constexpr int kSessionMs = 300000;

enum Mode { kBoth = 0, kMainOnly = 1, kOgmOnly = 2 };
constexpr Mode kModes[] = {kBoth, kMainOnly, kOgmOnly};

enum class Way { kStop, kExit, kCloseBox, kEscape };
const char* Name(Way way) {
  switch (way) {
    case Way::kStop: return "STOP";
    case Way::kExit: return "EXIT";
    case Way::kCloseBox: return "close box";
    case Way::kEscape: return "Escape";
  }
  return "?";
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The phase a session was in at the stop, judged from its newest status line.
std::string PhaseOf(const Events& events) {
  static const std::pair<const char*, const char*> kByLine[] = {
      {"log: Downloading operation finished.", "finished"},
      {"warning: Downloading operation finished.", "finished"},
      {"log: ====", "finished"},
      {"log: Total Elapsed Time", "finished"},
      {"log: Final Checksum Comparison", "between passes"},
      {"log: Received checksum", "checksum reply"},
      {"log: Sent checksum", "checksum reply"},
      {"log: Downloading File finished", "checksum frame"},
      {"log: Main File Name", "transfer"},
      {"log: Ogm File Name", "transfer"},
      {"log: Erasing Flash. Done", "pause before transfer"},
      {"log: SHARP(", "erase"},
      {"log: Downloading Loader. Done", "reopen, sync, identification"},
      {"log: Target Detected !!!", "loader download"},
  };
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    for (const auto& [prefix, phase] : kByLine)
      if (StartsWith(*it, prefix)) return phase;
  return "waiting for the target";
}

class StopSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    m_mainPath = MakeImage("soakK47.axf", 8 * 1024 + 1, 3);
    m_ogmPath = MakeImage("soakK47.ogm", 3 * 1024 + 2, 7);
    m_baseline = CountHandles(ImagePaths());
  }

  QString MakeImage(const char* name, size_t size, uint8_t seed) {
    const QString path = m_dir.path() + QLatin1Char('/') + QLatin1String(name);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    for (size_t i = 0; i < size; ++i) bytes[static_cast<qsizetype>(i)] = static_cast<char>(i * 37 + seed + (i >> 8));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QFileInfo(path).canonicalFilePath();
  }

  std::vector<std::string> ImagePaths() const { return {m_mainPath.toStdString(), m_ogmPath.toStdString()}; }

  void StartTwin(const QStringList& extra = {}) {
    m_twin.reset();
    m_twin = std::make_unique<Twin>(m_dir.path(), QStringList{"--pace", "off", "--flash-timing", "zero"} + extra);
    ASSERT_TRUE(m_twin->Ready()) << m_twin->Output().toStdString();
  }

  // A fresh dialog whose settings point COM1 at the twin and hold both images.
  void OpenDialog() {
    const QString settings =
        QStringLiteral("[Ports]\nCOM1=%1\n[Rodidod]\nSelMode=0\nMain=%2\nMainPath=%3\nOgm=%4\nOgmPath=%5\n"
                       "ChecksumFlg=1\nContFlg=0\nCheckFilenameFlg=1\n")
            .arg(m_twin->Link(), QFileInfo(m_mainPath).fileName(), m_mainPath, QFileInfo(m_ogmPath).fileName(),
                 m_ogmPath);
    m_h = std::make_unique<DialogHarness>(settings);
    m_stored.reset();
    // The window's destruction stores the settings; read them before the harness's folder goes.
    QObject::connect(&m_h->Dlg(), &QObject::destroyed,
                     [this] { m_stored = std::make_unique<StoredChoices>(ReadStoredChoices()); });
  }

  // What the settings file must hold after the window closed with these choices.
  StoredChoices Expected(Mode mode, bool checksum) const {
    return {mode, checksum ? 1 : 0, 1, 0, QFileInfo(m_mainPath).fileName(), m_mainPath,
            QFileInfo(m_ogmPath).fileName(), m_ogmPath, m_twin->Link()};
  }

  void Choose(Mode mode, bool checksum) {
    CDownloadDlg& d = m_h->Dlg();
    QRadioButton* radio[] = {d.m_radBoth, d.m_radMain, d.m_radOgm};
    radio[mode]->click();
    if (d.m_chkCheckChecksum->isChecked() != checksum) d.m_chkCheckChecksum->click();
  }

  bool SessionOver() {
    CDownloadDlg& d = m_h->Dlg();
    return !d.IsRunActive() && QApplication::activeModalWidget() == nullptr;
  }

  bool Finished(const Events& events) const {
    for (const std::string& e : events)
      if (e == Log("Downloading operation finished.")) return true;
    return false;
  }

  // One whole session without a stop: how long it takes, from START to its end, and
  // how many lines and warnings it shows.
  std::pair<int64_t, int> Calibrate(Mode mode) {
    Choose(mode, true);
    m_h->ClearRecords();
    const auto t0 = Clock::now();
    m_h->Dlg().m_btnStart->click();
    const bool over = m_h->WaitUntil([&] { return Finished(m_h->Events()) && SessionOver(); }, kSessionMs);
    EXPECT_TRUE(over) << "a whole session in mode " << mode << " did not end";
    const int64_t ms = MsSince(t0);
    for (const std::string& e : m_h->Events())
      if (StartsWith(e, "warning: ")) {
        EXPECT_EQ(e, Warning("Downloading operation finished."));
      }
    EXPECT_TRUE(m_h->Dlg().m_btnStart->isEnabled());
    return {ms, static_cast<int>(m_h->Events().size())};
  }

  // Runs the sessions here; what it saw goes into tally as it goes.
  void Soak(uint64_t seed, int sessions, Tally& tally);
  // Shares the sessions among worker processes and adds up what they saw.
  void RunWorkers(uint64_t seed, int sessions, int workers, Tally& tally);

  QTemporaryDir m_dir;
  QString m_mainPath, m_ogmPath;
  Handles m_baseline;
  std::unique_ptr<Twin> m_twin;
  std::unique_ptr<DialogHarness> m_h;
  std::unique_ptr<StoredChoices> m_stored;
};

void StopSoak::Soak(uint64_t seed, int sessions, Tally& tally) {
  std::printf("stop soak: seed %llu, %d sessions\n", static_cast<unsigned long long>(seed), sessions);
  std::fflush(stdout);
  std::mt19937_64 rng(seed);

  StartTwin();
  OpenDialog();
  // A whole session of each mode sets the span over which its stops are spread.
  std::map<Mode, int64_t> span;
  std::map<Mode, int> lines;
  for (Mode mode : kModes) {
    const auto [ms, count] = Calibrate(mode);
    span[mode] = ms * 11 / 10;
    lines[mode] = count;
  }
  ASSERT_FALSE(HasFailure());
  std::printf("stop soak: whole sessions take %lld ms (both), %lld ms (main), %lld ms (OGM) with margin\n",
              static_cast<long long>(span[kBoth]), static_cast<long long>(span[kMainOnly]),
              static_cast<long long>(span[kOgmOnly]));
  const Handles atRest = CountHandles(ImagePaths());

  bool twinSpent = false;
  const auto soakStart = Clock::now();
  for (int i = 0; i < sessions && !HasFailure(); ++i) {
    const Mode mode = kModes[rng() % 3];
    const bool checksum = rng() % 4 != 0;
    const uint64_t wayDraw = rng() % 8;
    const Way way = wayDraw < 4 ? Way::kStop : wayDraw < 6 ? Way::kExit : wayDraw < 7 ? Way::kCloseBox : Way::kEscape;
    const bool afterLine = rng() % 2 == 0;
    // The last line to follow is the total time, just before the closing lines and warning.
    const int line = afterLine ? static_cast<int>(rng() % static_cast<uint64_t>(lines[mode] - 3)) : -1;
    const int delayMs = static_cast<int>(rng() % static_cast<uint64_t>(afterLine ? kAfterLineMaxMs : span[mode]));
    SCOPED_TRACE("session " + std::to_string(i) + ": mode " + std::to_string(mode) + ", " + Name(way) + " " +
                 std::to_string(delayMs) + " ms after " +
                 (afterLine ? "status line " + std::to_string(line + 1) : std::string("START")) + " (seed " +
                 std::to_string(seed) + ")");

    // A board whose loader ran is left mid-session; only a new one answers detection.
    if (twinSpent) {
      StartTwin();
      ASSERT_FALSE(HasFailure());
    }
    if (!m_h) OpenDialog();
    Choose(mode, checksum);
    m_h->ClearRecords();
    CDownloadDlg& d = m_h->Dlg();
    d.m_btnStart->click();
    if (afterLine) {
      // A session without the checksum lines has fewer: then its end is the line.
      ASSERT_TRUE(m_h->WaitUntil(
          [&] { return static_cast<int>(m_h->Events().size()) > line || Finished(m_h->Events()); }, kSessionMs))
          << "the session neither showed its status line " << line + 1 << " nor finished";
    }
    m_h->WaitUntil([] { return false; }, delayMs);
    // Nobody can press anything while a warning holds the window.
    // The warning closes by itself after about 2 s.
    ASSERT_TRUE(m_h->WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }, kEndBoundMs));

    const size_t before = m_h->Events().size();
    const std::string phase = PhaseOf(m_h->Events());
    ++tally.stops[phase][Name(way)];
    const auto pressed = Clock::now();
    bool ended = false;
    if (way == Way::kStop) {
      ASSERT_TRUE(d.m_btnStop->isEnabled()) << "nothing to stop in phase " << phase << "; the session said:\n" << [&] {
        std::string said;
        for (const std::string& e : m_h->Events()) said += "  " + e + "\n";
        return said;
      }();
      d.m_btnStop->click();
      EXPECT_FALSE(d.m_btnStop->isEnabled());
      ended = m_h->WaitUntil([&] { return SessionOver() && m_h->ControlsIdle(); }, kEndBoundMs);
    } else {
      if (way == Way::kExit) {
        d.m_btnExit->click();
      } else if (way == Way::kCloseBox) {
        d.close();
      } else {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &escape);
      }
      EXPECT_FALSE(d.isVisible()) << "the window goes away at once";
      ended = m_h->WaitUntil([&] { return !d.IsRunActive(); }, kEndBoundMs);
    }
    ASSERT_TRUE(ended) << "no rest " << kEndBoundMs << " ms after " << Name(way) << " in phase " << phase;
    tally.slowestMs = std::max<int64_t>(tally.slowestMs, MsSince(pressed));
    ++tally.sessions;

    const Events events = m_h->Events();
    const Events after(events.begin() + static_cast<long>(before), events.end());
    const bool wasDetected = std::find(events.begin(), events.end(), Log("Target Detected !!!")) != events.end();
    const bool finished = Finished(events);
    tally.detected += wasDetected;
    // A healthy board and a stop: the only warning a session may show is its success.
    bool warned = false;
    for (const std::string& e : events) {
      if (!StartsWith(e, "warning: ")) continue;
      warned = true;
      EXPECT_EQ(e, Warning("Downloading operation finished.")) << "phase " << phase;
    }
    for (const std::string& e : events) EXPECT_FALSE(StartsWith(e, "log: Port Initialization Faild.")) << e;
    if (!wasDetected) {
      EXPECT_TRUE(after.empty()) << "a stop while waiting leaves nothing more to report";
    } else if (!finished) {
      EXPECT_EQ(Tail(events, 2), (Events{Log("Downloading Terminated"), Log(std::string(41, '*'))}));
    }

    if (way == Way::kStop) {
      EXPECT_TRUE(m_h->ControlsIdle());
      EXPECT_EQ(d.windowTitle(), QString::fromLatin1(kFixedTitle));
      if (warned) {
        EXPECT_FALSE(d.Session().m_fileMain.IsOpen() || d.Session().m_fileOgm.IsOpen()) << "a warning closes the images";
      }
      // Left open by a stop, an image or the port is reopened by the next START, never doubled.
      const Handles now = CountHandles(ImagePaths());
      EXPECT_LE(now.images, 2);
      EXPECT_LE(now.lines, m_baseline.lines + 1);
    } else {
      m_h.reset();
      ASSERT_TRUE(m_stored) << "the closed window stored no settings";
      EXPECT_EQ(*m_stored, Expected(mode, checksum));
      const Handles now = CountHandles(ImagePaths());
      EXPECT_EQ(now.images, 0) << "the closed window keeps an image open";
      EXPECT_EQ(now.lines, m_baseline.lines) << "the closed window keeps the line open";
    }
    twinSpent = wasDetected && !finished;
  }
  const int64_t soakMs = MsSince(soakStart);

  // The port and the images still serve a whole session, which the twin verifies.
  if (!HasFailure()) {
    m_h.reset();
    StartTwin({"--boards", "1", "--verify-main", m_mainPath, "--verify-ogm", m_ogmPath});
    OpenDialog();
    Choose(kBoth, true);
    m_h->Dlg().m_btnStart->click();
    EXPECT_TRUE(m_h->WaitUntil([&] { return Finished(m_h->Events()) && SessionOver(); }, kSessionMs));
    EXPECT_EQ(m_twin->Finish(20000), 0) << m_twin->Output().toStdString();
    m_h.reset();
    // Nothing piled up over the soak: no descriptor, of any kind, per session.
    const Handles end = CountHandles(ImagePaths());
    EXPECT_EQ(end.images, 0);
    EXPECT_EQ(end.lines, m_baseline.lines);
    EXPECT_LE(end.total, atRest.total + 2) << "descriptors at rest after calibration: " << atRest.total;
  }

  std::printf("stop soak: %d sessions in %.1f s\n", tally.sessions, static_cast<double>(soakMs) / 1000.0);
}

void StopSoak::RunWorkers(uint64_t seed, int sessions, int workers, Tally& tally) {
  struct Worker {
    uint64_t seed;
    int sessions;
    std::string log;
    pid_t pid;
  };
  std::vector<Worker> all;
  for (int k = 0; k < workers; ++k) {
    const int share = sessions / workers + (k < sessions % workers ? 1 : 0);
    const std::string log = m_dir.path().toStdString() + "/worker" + std::to_string(k) + ".log";
    const uint64_t own = seed + static_cast<uint64_t>(k);
    const pid_t pid = SpawnSelf("StopSoak.SessionsStoppedAtRandomInstantsAlwaysComeBackToRest",
                                {"SOAK_WORKER=1", "SOAK_SEED=" + std::to_string(own),
                                 "SOAK_SESSIONS=" + std::to_string(share)},
                                "SOAK_", log);
    all.push_back({own, share, log, pid});
    ASSERT_GT(all.back().pid, 0) << "cannot start worker " << k;
  }
  // A session comes to rest within seconds; far longer means a worker hangs.
  const int boundMs = 120000 + sessions * 20000 / workers;
  for (size_t k = 0; k < all.size(); ++k) {
    const Worker& w = all[k];
    const int status = AwaitExit(w.pid, boundMs);
    std::ifstream in(w.log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool passed = status == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
    std::printf("worker %zu (replay: SOAK_WORKERS=1 SOAK_SEED=%llu SOAK_SESSIONS=%d): %s\n", k,
                static_cast<unsigned long long>(w.seed), w.sessions, passed ? "passed" : "FAILED");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      if (!tally.Add(line) && (!passed || StartsWith(line, "stop soak:"))) std::printf("  %s\n", line.c_str());
    EXPECT_TRUE(passed) << "worker " << k << " ended with status " << status;
  }
  std::fflush(stdout);
}

TEST_F(StopSoak, SessionsStoppedAtRandomInstantsAlwaysComeBackToRest) {
  const uint64_t seed = EnvNumber("SOAK_SEED", std::random_device{}() * 0x100000001ull + std::random_device{}());
  const int sessions = static_cast<int>(EnvNumber("SOAK_SESSIONS", kDefaultSessions));
  const int workers = static_cast<int>(EnvNumber("SOAK_WORKERS", kDefaultWorkers));
  Tally tally;
  if (std::getenv("SOAK_WORKER") != nullptr) {
    Soak(seed, sessions, tally);
    std::fputs(tally.Lines().c_str(), stdout);
    return;
  }
  std::printf("stop soak: seed %llu (replay with SOAK_SEED=%llu), %d sessions in %d workers\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), sessions, workers);
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(seed));
  const auto t0 = Clock::now();
  if (workers <= 1) {
    Soak(seed, sessions, tally);
  } else {
    RunWorkers(seed, sessions, workers, tally);
  }
  std::printf("stop soak: done in %.1f s\n", static_cast<double>(MsSince(t0)) / 1000.0);
  tally.Print();
  EXPECT_EQ(tally.sessions, sessions);
}

}  // namespace
