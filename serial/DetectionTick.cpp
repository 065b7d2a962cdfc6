// One tick of the 1000 ms detection timer, on the UI thread.
#include "app/DownloadDlg.h"
#include "serial/MsClock.h"
#include "serial/ProtocolBytes.h"

void CDownloadDlg::OnDetectionTick() {
  if (!OpenPort(kDetectionBaudRate)) {
    // OpenPort has logged why; polling ends until the user presses STOP.
    KillDetectionTimer();
    return;
  }
  if (!DetectTarget()) {
    SetTitle(QString::fromLatin1(kFixedTitle));
    return;
  }
  m_tStart = MsClock();
  m_bTargetDetected = 1;
  LogStatus(QStringLiteral("Target Detected !!!"));
  KillDetectionTimer();
  StartDownloadThread();
}
