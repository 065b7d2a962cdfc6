// One tick of the 1000 ms detection polling, on the engine's thread.
#include "serial/ProtocolBytes.h"
#include "session/DownloadSession.h"

CDownloadSession::Tick CDownloadSession::OnDetectionTick() {
  if (!OpenPort(kDetectionBaudRate)) {
    // OpenPort has logged why; polling ends until the user presses STOP.
    KillDetectionTimer();
    return Tick::PortFailed;
  }
  m_bWatchStop = true;
  const int answered = DetectTarget();
  m_bWatchStop = false;
  if (!answered) {
    SetTitle(QString::fromLatin1(kFixedTitle));
    return Tick::NoTarget;
  }
  m_tStart = Now();
  m_bTargetDetected = 1;
  LogStatus(QStringLiteral("Target Detected !!!"));
  NoteLineLatency();
  KillDetectionTimer();
  return Tick::Detected;
}
