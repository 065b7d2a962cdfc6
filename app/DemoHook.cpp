#include "app/DemoHook.h"

#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/DownloadDlg.h"

namespace {

constexpr int kLookEveryMs = 100;

// After START: neither waiting for a target nor in a session any more, whether the
// session finished, failed, or never began (a refused START, a port that would not open).
bool RunOver(const CDownloadDlg& dlg) {
  return !dlg.IsRunActive();
}

}  // namespace

void InstallDemoHook(CDownloadDlg& dlg) {
  if (std::getenv("MORVEX_DEMO_START") == nullptr) return;
  QTimer::singleShot(0, &dlg, [&dlg] { dlg.m_btnStart->click(); });

  const char* screenshot = std::getenv("MORVEX_DEMO_SCREENSHOT");
  if (screenshot == nullptr || *screenshot == '\0') return;
  auto* watch = new QTimer(&dlg);
  QObject::connect(watch, &QTimer::timeout, &dlg, [&dlg, watch, path = QString::fromLocal8Bit(screenshot)] {
    if (!RunOver(dlg)) return;
    watch->stop();
    if (!dlg.grab().save(path, "PNG"))
      std::fprintf(stderr, "morvex: cannot write %s\n", path.toLocal8Bit().constData());
    dlg.done(QDialog::Accepted);
  });
  watch->start(kLookEveryMs);
}
