// While the engine waits for a board, the window keeps serving its events: the
// detection handshake and its 700 ms answer waits run on the engine's thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QApplication>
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
constexpr int kHelpClicks = 8;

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

  // HELP clicked at eight instants spread over the detection cycle: the click is
  // queued as the window system queues it, and timed until the box is up.
  std::vector<qint64> helpDelays;
  for (int i = 0; i < kHelpClicks; ++i) {
    const qint64 until = clock.elapsed() + 100 + (i * 373) % 900;
    while (clock.elapsed() < until) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const qint64 posted = clock.elapsed();
    QMetaObject::invokeMethod(
        d.m_btnHelp,
        [&, posted] {
          QTimer::singleShot(0, &d, [&, posted] {
            QWidget* box = QApplication::activeModalWidget();
            if (box && box != &d) {
              helpDelays.push_back(clock.elapsed() - posted);
              box->close();
            }
          });
          d.m_btnHelp->click();
        },
        Qt::QueuedConnection);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_TRUE(d.IsDetectionTimerRunning()) << "still waiting for the board";
  d.m_btnStop->click();
  ASSERT_EQ(helpDelays.size(), static_cast<size_t>(kHelpClicks)) << "every HELP click opened its box";
  std::printf("HELP opened after: max %lld ms\n",
              static_cast<long long>(*std::max_element(helpDelays.begin(), helpDelays.end())));
  EXPECT_LE(*std::max_element(helpDelays.begin(), helpDelays.end()), kBoundMs);

  // A loaded machine fires the poster less often; one sample per 100 ms still
  // covers every phase of the detection cycle many times.
  ASSERT_GT(delays.size(), static_cast<size_t>(kWaitingMs / 100));
  std::sort(delays.begin(), delays.end());
  std::printf("posted events served after: median %lld ms, p100 %lld ms (%zu events)\n",
              static_cast<long long>(delays[delays.size() / 2]), static_cast<long long>(delays.back()),
              delays.size());
  EXPECT_LE(delays.back(), kBoundMs);
  Destroy();
  close(master);
}

}  // namespace
