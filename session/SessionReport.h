#pragma once
// Reporting shapes shared by the session and the image transfer.

#include <QString>

class CDownloadSession;

namespace session {

// Most session failures: the warning first, then the same line in the status list.
void WarnAndLog(CDownloadSession& s, const QString& text);

// Progress of a phase: a minimised window shows it in the title only; otherwise the
// bar's position, the bar's text and then the title.
void ShowPhaseProgress(CDownloadSession& s, bool iconic, int position, const QString& barText,
                       const QString& title);

void RestoreFixedTitle(CDownloadSession& s);

// printf-style formatting for the system's fixed texts.
QString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace session
