// While the engine waits for a board, the window keeps serving its events: the
// detection handshake and its 700 ms answer waits run on the engine's thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "AppTestSupport.h"
#include "app/DownloadDlg.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kBoundMs = 200;  // instrumented builds run everything several times slower
#else
constexpr qint64 kBoundMs = 50;
#endif
constexpr int kWaitingMs = 10000;
constexpr int kPostEveryMs = 7;

TEST_F(DialogTest, EventsAreServedPromptlyWhileWaitingForATarget) {
  // A board that never answers: every tick runs the whole handshake and its wait.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  MakeFile("a.axf");
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + Dir() + "/a.axf\n").toUtf8(),
           QByteArray("[Ports]\nCOM1=") + ptsname(master) + "\n");
  CDownloadDlg& d = Open();
  d.m_btnStart->click();

  std::vector<qint64> delays;
  QElapsedTimer clock;
  clock.start();
  QTimer poster;
  QObject::connect(&poster, &QTimer::timeout, &d, [&] {
    const qint64 posted = clock.elapsed();
    QMetaObject::invokeMethod(&d, [&, posted] { delays.push_back(clock.elapsed() - posted); },
                              Qt::QueuedConnection);
  });
  poster.start(kPostEveryMs);
  while (clock.elapsed() < kWaitingMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  poster.stop();
  EXPECT_TRUE(d.IsDetectionTimerRunning()) << "still waiting for the board";
  d.m_btnStop->click();

  ASSERT_GT(delays.size(), static_cast<size_t>(kWaitingMs / kPostEveryMs / 4));
  std::sort(delays.begin(), delays.end());
  std::printf("posted events served after: median %lld ms, p100 %lld ms (%zu events)\n",
              static_cast<long long>(delays[delays.size() / 2]), static_cast<long long>(delays.back()),
              delays.size());
  EXPECT_LE(delays.back(), kBoundMs);
  Destroy();
  close(master);
}

}  // namespace
