// The session log of the command line says what went wrong with it, once, in
// the command's own words: a folder that cannot be made, a disk that fills.
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "cli/PortSessionLog.h"

namespace {

struct Trouble {
  const char* name;
  bool fileWhereTheFolderGoes;
  rlim_t sizeLimit;  // RLIM_INFINITY: none
  const char* problemHas;
};
void PrintTo(const Trouble& t, std::ostream* os) { *os << t.name; }

class SessionLogTrouble : public ::testing::TestWithParam<Trouble> {};

TEST_P(SessionLogTrouble, IsSaidOnceWithItsReason) {
  const Trouble& t = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  if (t.fileWhereTheFolderGoes) {
    QFile file(dir.filePath(QStringLiteral("state")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  cli::PortSessionLog log(dir.filePath(QStringLiteral("state/morvex/morvex.log")));
  QStringList problems;
  log.SetProblemSink([&problems](const QString& text) { problems << text; });

  rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = t.sizeLimit;
  // Past the limit a write fails with EFBIG, as on a full disk, instead of the signal ending the test.
  const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  for (int i = 0; i < 200; ++i) log.Append(QStringLiteral("COM1"), QStringLiteral("Target Detected !!!"));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(problems[0].startsWith(QStringLiteral("session log ") + dir.filePath(QStringLiteral("state/morvex/morvex.log"))))
      << problems[0].toStdString();
  EXPECT_TRUE(problems[0].contains(QLatin1String(t.problemHas))) << problems[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Log, SessionLogTrouble,
    ::testing::Values(Trouble{"FolderCannotBeMade", true, RLIM_INFINITY, "cannot create the folder"},
                      Trouble{"DiskFillsOnTheWay", false, 4096, "could not be written (File too large)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
