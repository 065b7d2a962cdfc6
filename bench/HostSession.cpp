#include "bench/HostSession.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"
#include "app/PrivateProfile.h"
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

CpuTimes CpuOf(int who) {
  rusage u{};
  getrusage(who, &u);
  return {Seconds(u.ru_utime), Seconds(u.ru_stime)};
}

// Image bytes from a fixed xorshift sequence: every run sends the same images.
bool WriteImage(const QString& path, uint32_t length, uint32_t seed) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  std::vector<char> bytes(length);
  uint32_t x = seed;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return file.write(bytes.data(), length) == static_cast<qint64>(length);
}

bool WaitForTwin(QProcess& twin, QString& output) {
  constexpr int kStartMs = 10000;
  while (twin.waitForReadyRead(kStartMs)) {
    while (twin.canReadLine()) {
      const QString line = QString::fromUtf8(twin.readLine());
      output += line;
      if (line.startsWith(QStringLiteral("ready"))) return true;
    }
  }
  return false;
}

}  // namespace

const Case* FindCase(const std::string& name) {
  for (const Case& c : kCases)
    if (name == c.name) return &c;
  return nullptr;
}

int RunHostSession(const Case& c, const char* boardProgram, bool twinVerbose) {
  QTemporaryDir dir;
  const QString config = dir.path() + QStringLiteral("/config");
  const QString state = dir.path() + QStringLiteral("/state");
  QDir().mkpath(config);
  QDir().mkpath(state);
  // The benchmark's settings and session log stay in its own folder, never the user's.
  setenv("XDG_CONFIG_HOME", config.toLocal8Bit().constData(), 1);
  setenv("XDG_STATE_HOME", state.toLocal8Bit().constData(), 1);

  const bool withOgm = c.mode == kBoth;
  const QString mainName = QStringLiteral("benchK47_main.axf");
  const QString ogmName = QStringLiteral("benchK47_ogm.ogm");
  const QString mainPath = dir.path() + QLatin1Char('/') + mainName;
  const QString ogmPath = dir.path() + QLatin1Char('/') + ogmName;
  if (!WriteImage(mainPath, c.mainLength, 0x2545F491u) || (withOgm && !WriteImage(ogmPath, c.ogmLength, 0x9E3779B9u))) {
    std::printf("cannot write the images in %s\n", qPrintable(dir.path()));
    return 2;
  }

  QStringList twinArgs{QStringLiteral("--link"), dir.path() + QStringLiteral("/board"),
                       QStringLiteral("--boards"), QStringLiteral("1"),
                       QStringLiteral("--pace"), QStringLiteral("on"),
                       QStringLiteral("--flash-timing"), QStringLiteral("zero"),
                       QStringLiteral("--verify-main"), mainPath};
  if (withOgm) twinArgs << QStringLiteral("--verify-ogm") << ogmPath;
  if (twinVerbose) twinArgs << QStringLiteral("-v");
  QProcess twin;
  twin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  twin.start(QString::fromLocal8Bit(boardProgram), twinArgs);
  QString twinOutput;
  if (!WaitForTwin(twin, twinOutput)) {
    std::printf("the board twin did not start: %s\n", qPrintable(twinOutput + twin.errorString()));
    return 2;
  }

  QFile settings(SettingsFilePath());
  if (!settings.open(QIODevice::WriteOnly)) {
    std::printf("cannot write %s\n", qPrintable(settings.fileName()));
    return 2;
  }
  QString ini = QStringLiteral("[Ports]\nCOM1=%1/board\n[Rodidod]\nSelMode=%2\nMain=%3\nMainPath=%4\n")
                    .arg(dir.path())
                    .arg(static_cast<int>(c.mode))
                    .arg(mainName, mainPath);
  if (withOgm) ini += QStringLiteral("Ogm=%1\nOgmPath=%2\n").arg(ogmName, ogmPath);
  ini += QStringLiteral("ChecksumFlg=1\nContFlg=0\nCheckFilenameFlg=1\n");
  settings.write(ini.toUtf8());
  settings.close();

  const Budget budget = SessionBudget(loader::kLoaderLengths[0], c.mainLength, true, c.ogmLength, withOgm);
  Figures f;
  f.hostBytes = budget.hostBytes;
  f.passes = budget.passes;
  f.boundSeconds = budget.boundSeconds;
  f.dataBytes = DataPhaseBytes(c.mainLength) + (withOgm ? DataPhaseBytes(c.ogmLength) : 0);
  f.loaderBytes = LoaderBytes(loader::kLoaderLengths[0]);

  CDownloadDlg dlg;
  dlg.show();
  PaintWatch paints(dlg.m_progress);
  std::vector<StatusLine> lines;
  CpuTimes cpuAtDetection, cpuAtEnd;
  Clock::time_point wallAtDetection, wallAtEnd;
  bool ended = false;
  QEventLoop loop;
  QListWidget* list = dlg.m_listStatus;
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &dlg,
                   [&](const QModelIndex&, int first, int) {
                     const StatusLine line{Clock::now(), list->item(first)->text()};
                     if (line.text == QStringLiteral("Target Detected !!!")) {
                       cpuAtDetection = CpuOf(RUSAGE_SELF);
                       wallAtDetection = line.at;
                     } else if (line.text.startsWith(QStringLiteral("Total Elapsed Time"))) {
                       cpuAtEnd = CpuOf(RUSAGE_SELF);
                       wallAtEnd = line.at;
                     }
                     lines.push_back(line);
                     std::printf("  | %s\n", qPrintable(line.text));
                     std::fflush(stdout);
                     if (line.text == QStringLiteral("Downloading operation finished.") ||
                         line.text == QString(41, QLatin1Char('*'))) {
                       ended = true;
                       loop.quit();
                     }
                   });
  // Three times the wire-time bound is far beyond any working session.
  const int limitMs = static_cast<int>(budget.boundSeconds * 3000) + 60000;
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);

  const int paintsBefore = dlg.m_progress->PaintCount();
  paints.SetActive(true);
  dlg.m_btnStart->click();
  loop.exec();
  paints.SetActive(false);
  f.paints = dlg.m_progress->PaintCount() - paintsBefore;
  if (!ended) {
    std::printf("the session did not end within %d s; stopping it\n", limitMs / 1000);
    dlg.m_btnStop->click();
  }
  dlg.JoinDownloadThread();

  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  f.peakRssKib = self.ru_maxrss;
  f.barPixels = dlg.m_progress->ClientRect().width();
  for (const PaintWatch::Sweep& s : paints.Sweeps()) f.sweeps.push_back({s.name.toStdString(), s.paints});

  const StatusLine* total = FindLine(lines, QStringLiteral("Total Elapsed Time"));
  f.finished = total != nullptr;
  if (total) {
    f.totalSeconds = PrintedSeconds(total->text).value_or(0);
    f.wallSeconds = std::chrono::duration<double>(wallAtEnd - wallAtDetection).count();
    f.cpuUser = cpuAtEnd.user - cpuAtDetection.user;
    f.cpuSystem = cpuAtEnd.system - cpuAtDetection.system;
  }
  for (size_t i = 0; FindLine(lines, QStringLiteral("Downloading File finished"), i, &i); ++i)
    f.dataListSeconds += PrintedSeconds(lines[i].text).value_or(0);
  if (const StatusLine* loaderDone = FindLine(lines, QStringLiteral("Downloading Loader. Done")))
    f.loaderListSeconds = PrintedSeconds(loaderDone->text).value_or(0);
  for (const Phase& p : SessionPhases(lines)) {
    f.phases.push_back({p.name.toStdString(), p.seconds});
    if (p.name.startsWith(QStringLiteral("data phase"))) f.dataMeasuredSeconds += p.seconds;
  }

  // The twin ends by itself once it has verified its one board.
  if (!twin.waitForFinished(30000)) {
    twin.terminate();
    twin.waitForFinished(10000);
  }
  twinOutput += QString::fromUtf8(twin.readAll());
  f.twinVerified = twin.exitStatus() == QProcess::NormalExit && twin.exitCode() == 0;
  const CpuTimes twinCpu = CpuOf(RUSAGE_CHILDREN);
  f.twinCpuSeconds = twinCpu.user + twinCpu.system;
  for (const QString& line : twinOutput.split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("board "))) f.twinReport = line.toStdString();

  PrintReport(c, f);
  return f.finished && f.twinVerified ? 0 : 2;
}

}  // namespace bench
