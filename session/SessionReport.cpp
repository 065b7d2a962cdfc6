/*
 * Routes session messages to a CDownloadSession's warning, status list, progress bar and title,
 * and formats printf-style text.
 */
#include "session/SessionReport.h"

#include <cstdarg>

#include "session/DownloadSession.h"

namespace session {

void WarnAndLog(CDownloadSession& s, const QString& text) {
  s.ShowWarning(text);
  s.LogStatus(text);
}

void ShowPhaseProgress(CDownloadSession& s, bool iconic, int position, const QString& barText,
                       const QString& title) {
  if (!iconic) {
    s.SetProgressPos(position);
    s.SetProgressText(barText);
  }
  s.SetTitle(title);
}

void RestoreFixedTitle(CDownloadSession& s) { s.SetTitle(QString::fromLatin1(kFixedTitle)); }

QString Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vasprintf consumes the list, so va_end must follow it before returning.
  QString text = QString::vasprintf(format, args);
  va_end(args);
  return text;
}

}  // namespace session
