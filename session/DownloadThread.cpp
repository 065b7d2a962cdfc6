// Placeholder until the download session lands: a session ends terminated at once.
#include "app/DownloadDlg.h"

unsigned DownloadThreadProc(CDownloadDlg* dlg) {
  dlg->ReportTerminated();
  return 0;
}
