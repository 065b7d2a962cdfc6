// morvex-cli: programs boards on several serial ports at once, without a display.
#include <QCoreApplication>

#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>

#include "cli/CliMain.h"

int main(int argc, char* argv[]) {
  // SIGINT, SIGTERM and SIGHUP (the terminal closed, the ssh link dropped) are
  // read from a descriptor: blocked here, first of all, so that none is lost
  // and every engine thread inherits the block.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  // A resized terminal only redraws the live lines: a descriptor of its own.
  sigset_t resize;
  sigemptyset(&resize);
  sigaddset(&resize, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &resize, nullptr);
  const int resizeFd = signalfd(-1, &resize, SFD_CLOEXEC | SFD_NONBLOCK);
  if (stopFd < 0 || resizeFd < 0) {
    std::perror("morvex-cli: signalfd");
    return 1;
  }
  // A reader that went away must not end a station in the middle of a board.
  signal(SIGPIPE, SIG_IGN);

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("morvex-cli"));
  return cli::RunMorvexCli(QCoreApplication::arguments(), stopFd, resizeFd, stdout, stderr);
}
