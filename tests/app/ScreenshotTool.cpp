// Takes a picture of a real Morvex window as the display server shows it, for
// the README:
//   xvfb-run -s "-screen 0 800x900x24" build/<preset>/tests/app/morvex_screenshot docs/window.png
// A second argument "help" or "about" photographs that box instead of the main
// dialog. Settings come from $XDG_CONFIG_HOME as for the program itself.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/AboutHelp.h"
#include "app/DownloadDlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [help|about]\n", argv[0]);
    return 2;
  }
  CDownloadDlg dlg;  // also loads the pictures the boxes show
  std::unique_ptr<QDialog> box;
  if (argc == 3 && std::strcmp(argv[2], "help") == 0) box = std::make_unique<CHelpDlg>();
  if (argc == 3 && std::strcmp(argv[2], "about") == 0) box = std::make_unique<CAboutDlg>();
  QWidget* window = box ? static_cast<QWidget*>(box.get()) : &dlg;
  window->move(0, 0);
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) return 1;
  QTest::qWait(300);  // let the server finish drawing
  const QRect frame = window->frameGeometry();
  const QPixmap shot =
      window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  if (!shot.save(QString::fromLocal8Bit(argv[1]))) return 1;
  std::printf("%dx%d window titled \"%s\"\n", frame.width(), frame.height(),
              qPrintable(window->windowTitle()));
  return 0;
}
