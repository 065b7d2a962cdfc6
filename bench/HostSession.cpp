/*
 * Runs one measured session inside this process. It writes fixed images and a settings file into a
 * temporary folder, starts the board twin on a line in that folder, and opens the real download
 * dialog. It times hand-offs from a worker thread to the UI thread, then clicks Start and runs an
 * event loop until the status list shows a closing line or a time limit passes. StatusWatch stamps
 * each status line and the processor time, and PaintWatch counts bar repaints. Afterwards the twin
 * is awaited, and its exit and board line join the Figures that PrintReport prints.
 */
#include "bench/HostSession.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"
#include "session/PrivateProfile.h"
#include "bench/ImageBytes.h"
#include "bench/Report.h"
#include "bench/SessionRecord.h"
#include "bench/WireBudget.h"
#include "loader/LoaderTable.h"

namespace bench {

namespace {

struct CpuTimes {
  double user = 0;
  double system = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// who is RUSAGE_SELF or RUSAGE_CHILDREN. The children figure covers only children already waited
// for, so the twin is counted once it has been reaped.
CpuTimes CpuOf(int who) {
  rusage u{};
  getrusage(who, &u);
  return {Seconds(u.ru_utime), Seconds(u.ru_stime)};
}

// True only when all length bytes were written.
bool WriteImage(const QString& path, uint32_t length, uint32_t seed) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const std::vector<char> bytes = ImageBytes(length, seed);
  return file.write(bytes.data(), length) == static_cast<qint64>(length);
}

struct HandOffTimes {
  std::vector<double> cold;  // the first call after the UI thread has gone back to sleep
  std::vector<double> warm;  // the call right after it
};

// Round trips of window calls from a worker thread, the way the download thread
// makes four of them after every block (minimised?, bar position, bar text, title)
// while this thread serves the event loop. Sorted, in microseconds.
HandOffTimes TimeUiHandOffs(CDownloadDlg& dlg) {
  // 300 pairs give 300 cold and 300 warm samples.
  constexpr int kPairs = 300;
  constexpr auto kPause = std::chrono::milliseconds(3);  // about what a block leaves the UI idle for
  HandOffTimes t;
  QEventLoop loop;
  // loop.exec must run on this thread while the worker calls into the dialog. The worker ends the
  // loop with a queued call, so quit runs here after the last sample.
  std::thread worker([&] {
    auto timed = [&](std::vector<double>& into) {
      const Clock::time_point t0 = Clock::now();
      // Only this call is timed; its result is ignored.
      dlg.IsIconic();
      into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    };
    for (int i = 0; i < kPairs; ++i) {
      std::this_thread::sleep_for(kPause);
      timed(t.cold);
      timed(t.warm);
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  // Sorted so that the medians can be taken as middle elements.
  std::sort(t.cold.begin(), t.cold.end());
  std::sort(t.warm.begin(), t.warm.end());
  return t;
}

bool StartTwin(QProcess& twin, const char* program, const QStringList& args, QString& output) {
  // Each wait for output lasts up to 10 s. Lines read are kept in output so a failure can show
  // them. True at the first line starting with "ready"; false when no output comes in time or the
  // process ends first.
  constexpr int kStartMs = 10000;
  twin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  twin.start(QString::fromLocal8Bit(program), args);
  while (twin.waitForReadyRead(kStartMs)) {
    while (twin.canReadLine()) {
      const QString line = QString::fromUtf8(twin.readLine());
      output += line;
      if (line.startsWith(QStringLiteral("ready"))) return true;
    }
  }
  output += twin.errorString();
  return false;
}

struct Images {
  QString mainName = QStringLiteral("benchK47_main.axf");
  QString ogmName = QStringLiteral("benchK47_ogm.ogm");
  QString mainPath;
  QString ogmPath;
};

// The settings a user would have saved: COM1 is the twin's line, the images chosen,
// "Check Checksum" and "Check FileName" on.
bool WriteSettings(const Case& c, const Images& images, const QString& line) {
  QFile settings(SettingsFilePath());
  if (!settings.open(QIODevice::WriteOnly)) return false;
  // The chained arg calls fill %1 with the line, %2 with the mode number, and %3 and %4 with the
  // main name and path.
  QString ini = QStringLiteral("[Ports]\nCOM1=%1\n[Rodidod]\nSelMode=%2\nMain=%3\nMainPath=%4\n")
                    .arg(line)
                    .arg(static_cast<int>(c.mode))
                    .arg(images.mainName, images.mainPath);
  if (c.mode == kBoth) ini += QStringLiteral("Ogm=%1\nOgmPath=%2\n").arg(images.ogmName, images.ogmPath);
  ini += QStringLiteral("ChecksumFlg=1\nContFlg=0\nCheckFilenameFlg=1\n");
  return settings.write(ini.toUtf8()) > 0;
}

// Follows the status list while the session runs: notes each line with its time, the
// processor time at detection and at the total line, and ends the wait at the last line.
class StatusWatch {
 public:
  // The dialog is the connection's context, so the handler goes away with the dialog. Only the
  // first row of each insertion is read.
  StatusWatch(CDownloadDlg& dlg, QEventLoop& loop) : m_list(dlg.m_listStatus), m_loop(loop) {
    QObject::connect(m_list->model(), &QAbstractItemModel::rowsInserted, &dlg,
                     [this](const QModelIndex&, int first, int) { OnLine(first); });
  }

  const std::vector<StatusLine>& Lines() const { return m_lines; }
  bool Ended() const { return m_ended; }
  CpuTimes cpuAtDetection, cpuAtTotal;
  Clock::time_point atDetection, atTotal;

 private:
  void OnLine(int row) {
    const StatusLine line{Clock::now(), m_list->item(row)->text()};
    if (line.text == QStringLiteral("Target Detected !!!")) {
      cpuAtDetection = CpuOf(RUSAGE_SELF);
      atDetection = line.at;
    } else if (line.text.startsWith(QStringLiteral("Total Elapsed Time"))) {
      cpuAtTotal = CpuOf(RUSAGE_SELF);
      atTotal = line.at;
    }
    m_lines.push_back(line);
    std::printf("  | %s\n", qPrintable(line.text));
    std::fflush(stdout);
    // Either closing line, the finish message or a row of 41 asterisks, ends the wait.
    if (line.text == QStringLiteral("Downloading operation finished.") ||
        line.text == QString(41, QLatin1Char('*'))) {
      m_ended = true;
      m_loop.quit();
    }
  }

  QListWidget* m_list;
  QEventLoop& m_loop;
  std::vector<StatusLine> m_lines;
  bool m_ended = false;
};

// The time and processor spans run from "Target Detected !!!" to the total line. They are only
// taken when the total line exists, which also sets finished.
void TakeStatusFigures(const StatusWatch& watch, Figures& f) {
  const std::vector<StatusLine>& lines = watch.Lines();
  const StatusLine* total = FindLine(lines, QStringLiteral("Total Elapsed Time"));
  f.finished = total != nullptr;
  if (total) {
    f.totalSeconds = PrintedSeconds(total->text).value_or(0);
    f.wallSeconds = std::chrono::duration<double>(watch.atTotal - watch.atDetection).count();
    f.cpuUser = watch.cpuAtTotal.user - watch.cpuAtDetection.user;
    f.cpuSystem = watch.cpuAtTotal.system - watch.cpuAtDetection.system;
  }
  // FindLine continues from i and reports the found index back into i. ++i moves past it, so each
  // pass's "Downloading File finished" line is summed once. Unparsable seconds count as 0.
  for (size_t i = 0; FindLine(lines, QStringLiteral("Downloading File finished"), i, &i); ++i)
    f.dataListSeconds += PrintedSeconds(lines[i].text).value_or(0);
  if (const StatusLine* loaderDone = FindLine(lines, QStringLiteral("Downloading Loader. Done")))
    f.loaderListSeconds = PrintedSeconds(loaderDone->text).value_or(0);
  // Phases whose names start with "data phase" add up to the measured data time set beside the
  // printed one.
  for (const Phase& p : SessionPhases(lines)) {
    f.phases.push_back({p.name.toStdString(), p.seconds});
    if (p.name.startsWith(QStringLiteral("data phase"))) f.dataMeasuredSeconds += p.seconds;
  }
}

}  // namespace

// Linear search by command-line name; nullptr when no case matches.
const Case* FindCase(const std::string& name) {
  for (const Case& c : kCases)
    if (name == c.name) return &c;
  return nullptr;
}

int RunHostSession(const Case& c, const char* boardProgram, bool twinVerbose) {
  // The folder, with its images, settings and line, is removed when dir goes out of scope at
  // return.
  QTemporaryDir dir;
  // The benchmark's settings and session log stay in its own folder, never the user's.
  for (const auto& [variable, sub] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_STATE_HOME", "/state"}}) {
    const QString path = dir.path() + QLatin1String(sub);
    QDir().mkpath(path);
    setenv(variable, path.toLocal8Bit().constData(), 1);
  }
  const bool withOgm = c.mode == kBoth;
  Images images;
  images.mainPath = dir.path() + QLatin1Char('/') + images.mainName;
  images.ogmPath = dir.path() + QLatin1Char('/') + images.ogmName;
  // Fixed seeds keep the images equal between runs; the twin checks what it programmed against
  // these same files.
  if (!WriteImage(images.mainPath, c.mainLength, 0x2545F491u) ||
      (withOgm && !WriteImage(images.ogmPath, c.ogmLength, 0x9E3779B9u))) {
    std::printf("cannot write the images in %s\n", qPrintable(dir.path()));
    return 2;
  }

  // The same path is the twin's --link and the dialog's COM1.
  const QString line = dir.path() + QStringLiteral("/board");
  QStringList twinArgs{QStringLiteral("--link"), line, QStringLiteral("--boards"), QStringLiteral("1"),
                       QStringLiteral("--pace"), QStringLiteral("on"), QStringLiteral("--flash-timing"),
                       QStringLiteral("zero"), QStringLiteral("--verify-main"), images.mainPath};
  if (withOgm) twinArgs << QStringLiteral("--verify-ogm") << images.ogmPath;
  if (twinVerbose) twinArgs << QStringLiteral("-v");
  QProcess twin;
  QString twinOutput;
  if (!StartTwin(twin, boardProgram, twinArgs, twinOutput)) {
    std::printf("the board twin did not start: %s\n", qPrintable(twinOutput));
    return 2;
  }
  if (!WriteSettings(c, images, line)) {
    std::printf("cannot write %s\n", qPrintable(SettingsFilePath()));
    return 2;
  }

  const Budget budget = SessionBudget(loader::kLoaderLengths[0], c.mainLength, true, c.ogmLength, withOgm);
  Figures f;
  f.hostBytes = budget.hostBytes;
  f.passes = budget.passes;
  f.boundSeconds = budget.boundSeconds;
  f.dataBytes = DataPhaseBytes(c.mainLength) + (withOgm ? DataPhaseBytes(c.ogmLength) : 0);
  f.loaderBytes = LoaderBytes(loader::kLoaderLengths[0]);

  CDownloadDlg dlg;
  dlg.show();
  const HandOffTimes handOffs = TimeUiHandOffs(dlg);
  // The middle element of the sorted samples: with 300 samples, index 150.
  f.uiHandOffColdUs = handOffs.cold[handOffs.cold.size() / 2];
  f.uiHandOffWarmUs = handOffs.warm[handOffs.warm.size() / 2];

  QEventLoop loop;
  StatusWatch status(dlg, loop);
  PaintWatch paints(dlg.m_progress);
  // Three times the wire-time bound is far beyond any working session.
  const int limitMs = static_cast<int>(budget.boundSeconds * 3000) + 60000;
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  // Only repaints from the click on are counted.
  const int paintsBefore = dlg.m_progress->PaintCount();
  paints.SetActive(true);
  dlg.m_btnStart->click();
  loop.exec();
  paints.SetActive(false);
  f.paints = dlg.m_progress->PaintCount() - paintsBefore;
  if (!status.Ended()) {
    std::printf("the session did not end within %d s; stopping it\n", limitMs / 1000);
    dlg.m_btnStop->click();
  }
  // The engine's run ends right after its last report.
  while (dlg.IsRunActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  f.peakRssKib = self.ru_maxrss;
  // The bar's width in pixels is the limit on repaints per phase.
  f.barPixels = dlg.m_progress->ClientRect().width();
  for (const PaintWatch::Sweep& s : paints.Sweeps()) f.sweeps.push_back({s.name.toStdString(), s.paints});
  TakeStatusFigures(status, f);

  // The twin ends by itself once it has verified its one board.
  if (!twin.waitForFinished(30000)) {
    twin.terminate();
    twin.waitForFinished(10000);
  }
  twinOutput += QString::fromUtf8(twin.readAll());
  f.twinVerified = twin.exitStatus() == QProcess::NormalExit && twin.exitCode() == 0;
  const CpuTimes twinCpu = CpuOf(RUSAGE_CHILDREN);
  f.twinCpuSeconds = twinCpu.user + twinCpu.system;
  // When several lines start with "board ", the last one is kept.
  for (const QString& text : twinOutput.split(QLatin1Char('\n')))
    if (text.startsWith(QStringLiteral("board "))) f.twinReport = text.toStdString();

  PrintReport(c, f);
  // 0 only when the status list reached its total line and the twin exited normally with code 0; 2
  // otherwise.
  return f.finished && f.twinVerified ? 0 : 2;
}

}  // namespace bench
