// Byte-level receive and send, and the synchronisation with the loader.
#include "serial/ProtocolBytes.h"
#include "session/DownloadSession.h"

int CDownloadSession::ReadByteTimeout(int timeoutMs, uint8_t* out) {
  const int64_t deadline = Now() + timeoutMs;
  for (;;) {
    // A byte the link already holds is taken at once. Otherwise sleep until one
    // arrives (or the deadline) before asking: asking first would cost a call
    // that, with the loader's credit still on its way, mostly brings nothing.
    if (m_serial.Queued() == 0 && !(m_bWatchStop && m_bUserStop)) {
      const int64_t remaining = deadline - Now();
      m_serial.WaitForInput(remaining > 0 ? static_cast<int>(remaining) : 0, m_bWatchStop ? m_fdStop : -1);
    }
    uint8_t byte = 0;
    if (m_serial.Read(&byte, 1) == 1) {
      *out = byte;
      return 1;
    }
    // Nothing can arrive from a device that went away: the wait ends at once.
    if (m_serial.HungUp()) {
      ReportDeviceGone();
      return 0;
    }
    if (Now() >= deadline) return 0;
    // While waiting for a target, STOP ends the wait at once.
    if (m_bWatchStop && m_bUserStop) return 0;
  }
}

int CDownloadSession::SendByte(int byte) {
  const uint8_t value = static_cast<uint8_t>(byte);
  return WriteToPort(&value, 1);
}

int CDownloadSession::WriteToPort(const void* bytes, int count) {
  const int written = m_serial.Write(bytes, count);
  if (m_serial.HungUp()) ReportDeviceGone();
  return written;
}

void CDownloadSession::ReportDeviceGone() {
  if (m_bGoneReported) return;
  m_bGoneReported = true;
  // A session's failing step says what failed first; the session's end adds this line.
  if (!m_bBoardOpen) LogStatus(DeviceGoneLine());
}

QString CDownloadSession::DeviceGoneLine() const {
  return QString::fromStdString(m_serial.m_strDevicePath) + QStringLiteral(": ") +
         QLatin1String(kDeviceGoneText);
}

int CDownloadSession::Synchronize() {
  if (SendByte(kSyncRequest) != 1) return 0;
  // Other bytes are passed over until the reply or a silence ends the wait.
  int last = -1;
  uint8_t byte = 0;
  while (ReadByteTimeout(kSyncTimeoutMs, &byte)) {
    last = byte;
    if (byte == kSyncReply) return 1;
  }
  // The loader's own request was the last thing heard: answer it.
  if (last == kSyncRequest) return SendByte(kSyncReply) == 1 ? 1 : 0;
  return 0;
}
