// Takes a picture of a real Morvex window as the display server shows it, for
// the README:
//   xvfb-run -s "-screen 0 800x900x24" build/<preset>/tests/app/morvex_screenshot docs/window.png
// With MORVEX_SCREENSHOT_WHOLE_SCREEN set, the picture is of the whole screen.
// A second argument "help" or "about" photographs that box instead of the main
// dialog. Settings come from $XDG_CONFIG_HOME as for the program itself, in a
// file named after this executable (morvex_screenshot.INI).
//
// With "during PREFIX LOW HIGH" the tool presses START and photographs the main
// dialog mid-session, the first time the progress bar's caption starts with
// PREFIX at a position from LOW to HIGH percent; then it closes the window, which
// stops the session. The settings must map the port to a board, such as the
// board twin started as scripts/demo starts it (`morvex-board --link PATH
// --boards 0 --pace on --flash-timing fast`, PATH as COM1 in section Ports):
//   xvfb-run -s "-screen 0 800x900x24" build/<preset>/tests/app/morvex_screenshot
//     docs/window.png during "Programming Main" 45 55
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/AboutHelp.h"
#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"

namespace {

constexpr int kLookEveryMs = 20;

bool Photograph(QWidget& window, const char* path) {
  const QRect frame = window.frameGeometry();
  // The whole screen instead shows where the window sits on it.
  const QRect area = std::getenv("MORVEX_SCREENSHOT_WHOLE_SCREEN") != nullptr ? window.screen()->geometry() : frame;
  const QPixmap shot = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (!shot.save(QString::fromLocal8Bit(path))) return false;
  std::printf("%dx%d window titled \"%s\"\n", frame.width(), frame.height(),
              qPrintable(window.windowTitle()));
  return true;
}

// The caption the user should see in the picture, at a position within [low, high].
struct Moment {
  QString prefix;
  int low = 0;
  int high = 100;
};

bool Reached(const CPercentProgressCtrl& bar, const Moment& moment) {
  return bar.GetShowText() && bar.WindowText().startsWith(moment.prefix) && bar.GetPos() >= moment.low &&
         bar.GetPos() <= moment.high;
}

int PhotographDuringSession(CDownloadDlg& dlg, const char* path, const Moment& moment) {
  int status = 1;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &dlg, [&] {
    if (Reached(*dlg.m_progress, moment)) {
      watch.stop();
      dlg.repaint();  // the screen shows the state just checked
      std::printf("caption \"%s\" at %d%%\n", qPrintable(dlg.m_progress->WindowText()), dlg.m_progress->GetPos());
      status = Photograph(dlg, path) ? 0 : 1;
      dlg.done(QDialog::Accepted);
    } else if (!dlg.IsRunActive()) {
      watch.stop();
      std::fprintf(stderr, "the run ended before the caption \"%s\" reached %d%% to %d%%\n",
                   qPrintable(moment.prefix), moment.low, moment.high);
      dlg.done(QDialog::Rejected);
    }
  });
  dlg.m_btnStart->click();
  watch.start(kLookEveryMs);
  dlg.exec();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool during = argc == 6 && std::strcmp(argv[2], "during") == 0;
  if (!during && (argc < 2 || argc > 3)) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [help|about]\n       %s OUTPUT.png during PREFIX LOW HIGH\n",
                 argv[0], argv[0]);
    return 2;
  }
  CDownloadDlg dlg;  // also loads the pictures the boxes show
  std::unique_ptr<QDialog> box;
  if (argc == 3 && std::strcmp(argv[2], "help") == 0) box = std::make_unique<CHelpDlg>();
  if (argc == 3 && std::strcmp(argv[2], "about") == 0) box = std::make_unique<CAboutDlg>();
  QWidget* window = box ? static_cast<QWidget*>(box.get()) : &dlg;
  // A picture of the window alone starts it at the corner; one of the whole
  // screen leaves it where the window manager puts it.
  if (std::getenv("MORVEX_SCREENSHOT_WHOLE_SCREEN") == nullptr) window->move(0, 0);
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) return 1;
  if (during)
    return PhotographDuringSession(dlg, argv[1], {QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])});
  QTest::qWait(300);  // let the server finish drawing
  return Photograph(*window, argv[1]) ? 0 : 1;
}
