#include "session/SessionReport.h"

#include "app/DownloadDlg.h"
#include "app/UiDispatcher.h"
#include "serial/MsClock.h"

#include <cstdarg>

namespace session {

void WarnAndLog(CDownloadDlg& dlg, const QString& text) {
  dlg.ShowWarning(text);
  dlg.LogStatus(text);
}

void ShowPhaseProgress(CDownloadDlg& dlg, bool iconic, int position, const QString& barText,
                       const QString& title) {
  if (!iconic) {
    dlg.SetProgressPos(position);
    dlg.SetProgressText(barText);
  }
  dlg.SetTitle(title);
}

int OpenImages(CDownloadDlg& dlg) {
  return dlg.Ui().Run([&dlg] { return dlg.m_nOpenImages; });
}

void SetProgressValue(CDownloadDlg& dlg, int percent) {
  dlg.Ui().Run([&dlg, percent] { dlg.m_nProgress = percent; });
}

void RestoreFixedTitle(CDownloadDlg& dlg) { dlg.SetTitle(QString::fromLatin1(kFixedTitle)); }

double SecondsSince(int64_t t0Ms) { return static_cast<double>(MsClock() - t0Ms) / 1000.0; }

QString Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QString text = QString::vasprintf(format, args);
  va_end(args);
  return text;
}

}  // namespace session
