// Port opening and the detection handshake with the target's boot program.
#include "serial/ProtocolBytes.h"
#include "serial/SetupFrame.h"
#include "session/DownloadSession.h"

int CDownloadSession::OpenPort(uint32_t baudRate) {
  // Always from a fresh open: whatever was left queued is discarded.
  if (m_serial.m_bOpen) m_serial.Close();
  m_bGoneReported = false;
  if (!m_serial.Open(static_cast<uint16_t>(m_nPort), baudRate)) {
    LogStatus(QStringLiteral("Port Initialization Faild."));
    LogStatus(QString::fromStdString(m_serial.m_strLastError));
    m_bPortOpen = 0;
    return 0;
  }
  m_bPortOpen = 1;
  if (!m_serial.SetLineSettings(baudRate, m_nByteSize, m_nParity, m_nStopBits)) {
    ShowWarning(QStringLiteral("Serial Port Setting Failed."));
    LogStatus(QStringLiteral("Serial Port Setting Failed."));
    return 0;
  }
  return 1;
}

void CDownloadSession::NoteLineLatency() {
  // A USB adapter without it holds every credit byte for its latency timer
  // (16 ms by default on FTDI adapters), which leaves the line mostly idle.
  const QString device = QString::fromStdString(m_serial.m_strDevicePath);
  View().LogNote(m_serial.LowLatency()
                     ? device + QStringLiteral(": low-latency mode on")
                     : device + QStringLiteral(": low-latency mode off (the driver does not offer it)"));
}

void CDownloadSession::ReportUncheckedHolders() {
  // A stop or a vanished device explains the failure by itself.
  if (m_bUserStop || m_serial.HungUp() || !m_serial.HoldersUnchecked()) return;
  LogStatus(QString::fromStdString(m_serial.m_strDevicePath) +
            QStringLiteral(": processes of other users could not be checked; one of them may be using the port"));
}

int CDownloadSession::DetectTarget() {
  int written = 0;
  for (int attempt = 0; attempt < kProbeWriteAttempts && written == 0; ++attempt) {
    written = WriteToPort(&kProbe, 1);
  }
  if (written == 0) return 0;

  const auto frame =
      BuildSetupFrame(static_cast<uint32_t>(m_nBaudRate), m_nParity, m_nStopBits);
  if (WriteToPort(frame.data(), kSetupFrameSize) != kSetupFrameSize) return 0;
  return WaitAck();
}

int CDownloadSession::WaitAck() {
  uint8_t answer = 0;
  // Each NAK restarts the wait; any byte but ACK and NAK fails at once.
  while (ReadByteTimeout(kAckTimeoutMs, &answer)) {
    if (answer == kAck) return 1;
    if (answer != kNak) return 0;
  }
  return 0;
}
