#pragma once
// Reporting shapes shared by the session and the image transfer. Everything here
// goes through the dialog's thread-safe reporting and window operations.

#include <QString>

#include <cstdint>

class CDownloadDlg;

namespace session {

// Most session failures: the warning first, then the same line in the status list.
void WarnAndLog(CDownloadDlg& dlg, const QString& text);

// Progress of a phase: a minimised window shows it in the title only; otherwise the
// bar's position, the bar's text and then the title.
void ShowPhaseProgress(CDownloadDlg& dlg, bool iconic, int position, const QString& barText,
                       const QString& title);

void RestoreFixedTitle(CDownloadDlg& dlg);

// (now - t0) / 1000.0, the seconds every "%5.1f" time line prints.
double SecondsSince(int64_t t0Ms);

// Run state that STOP resets on the UI thread while the session may still be running
// (the image-open flags, the lengths, the progress value) is read and written on the
// UI thread, so that the two threads never meet on it.
int OpenImages(CDownloadDlg& dlg);
void SetProgressValue(CDownloadDlg& dlg, int percent);

// printf-style formatting for the system's fixed texts.
QString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace session
