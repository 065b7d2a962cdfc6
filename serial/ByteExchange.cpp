// Byte-level receive and send, and the synchronisation with the loader.
#include "app/DownloadDlg.h"
#include "serial/MsClock.h"
#include "serial/ProtocolBytes.h"

int CDownloadDlg::ReadByteTimeout(int timeoutMs, uint8_t* out) {
  const int64_t deadline = MsClock() + timeoutMs;
  for (;;) {
    uint8_t byte = 0;
    if (m_serial.Read(&byte, 1) == 1) {
      *out = byte;
      return 1;
    }
    const int64_t now = MsClock();
    if (now >= deadline) return 0;
    // Sleep until the next byte arrives rather than polling the port in a loop.
    m_serial.WaitForInput(static_cast<int>(deadline - now));
  }
}

int CDownloadDlg::SendByte(int byte) {
  const uint8_t value = static_cast<uint8_t>(byte);
  return m_serial.Write(&value, 1);
}

int CDownloadDlg::Synchronize() {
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
