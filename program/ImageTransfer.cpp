// Streams an image to the loader in block frames paced by its credit bytes.
#include "program/BlockProtocol.h"
#include "session/DownloadSession.h"
#include "session/SessionProtocol.h"
#include "session/SessionReport.h"

#include <algorithm>
#include <cstring>

using namespace program;
using session::Format;

int CDownloadSession::SendImage(int pass, CImageFile& file, uint32_t checksum) {
  const bool ogm = session::IsOgmPass(pass, m_nOpenImages);
  const uint32_t imageLength = file.Length();
  uint32_t bytesSent = 0;
  SetProgressPos(0);
  SetProgressText(ogm ? QStringLiteral(" Programming Ogm ") : QStringLiteral(" Programming Main "));
  SetProgressShowText(true);
  const int64_t t0 = Now();
  {  // the transfer phase ends here, before the checksum is verified
    CPhaseClock phase(*this, Phase::Transfer);
    uint8_t block[kMaxBlock];
    do {
      if (m_bStopRequest) return 0;
      int n = file.Read(block, kMaxBlock);
      // A file that ends before its length has shrunk under the session: a failed read.
      if (n < 0 || (n == 0 && bytesSent < imageLength)) {
        session::WarnAndLog(*this, QStringLiteral("Image File Read Error !!"));
        return 0;
      }
      if (n == 0) break;
      std::memset(block + n, 0, kMaxBlock - n);
      n = PadToWord(n);
      bytesSent = std::min(bytesSent + static_cast<uint32_t>(n), imageLength);
      if (!SendBlock(block, n)) return 0;

      // A file that grew after it was opened can be longer than the length taken then.
      const int percent =
          imageLength == 0 ? 100 : static_cast<int>(uint64_t{bytesSent} * 100 / imageLength);
      m_nProgress = percent;
      session::ShowPhaseProgress(
          *this, IsIconic(), percent,
          ogm ? Format("Programming Ogm : %3d%%", percent) : Format("Programming Main : %3d%%", percent),
          ogm ? Format("Ogm : %3d%%", percent) : Format("Main : %3d%%", percent));
    } while (bytesSent < imageLength);
  }

  LogStatus(Format("Downloading File finished (%5.1fs)", SecondsSince(t0)));
  if (m_bStopRequest) return 0;
  return VerifyImageChecksum(file, checksum);
}

int CDownloadSession::SendBlock(const uint8_t* data, int length) {
  SendByte(kBlockStart);
  SendByte(length & 0xFF);
  SendByte((length >> 8) & 0xFF);
  SendByte(DataSum(data, length));

  int outstanding = kBlockHeaderSize;
  int sent = 0;
  bool credited = true;
  {
    // Credits that came together are taken one by one without a wait, and the
    // bytes they pay for leave together. Whatever is still held leaves when the
    // batch ends: before a failure is reported and before a stop returns, so no
    // byte of this frame reaches the line after SendBlock.
    CSerialLink::WriteBatch batch(m_serial);
    do {
      // Every write, even an empty one once the data is out, is answered by one credit byte.
      const int chunk = std::min(kCreditWindow - outstanding, length - sent);
      const int written = chunk > 0 ? WriteToPort(data + sent, chunk) : 0;
      outstanding += written;
      // A credit can only follow its bytes across the line. Looking for credits once
      // the window is about to run low, rather than as each one comes, lets them
      // gather: one wake-up takes several.
      m_serial.WaitForLineToDrain(kRefillMarginChars);
      uint8_t credit = 0;
      if (!ReadByteTimeout(kCreditTimeoutMs, &credit)) {
        credited = false;
        break;
      }
      // A credit beyond what is outstanding (noise on the line) must never open the
      // window wider than the loader's FIFO.
      outstanding = std::max(0, outstanding - credit);
      sent += written;
    } while (sent < length || (outstanding > 0 && !m_bStopRequest));
  }
  if (!credited) {
    ShowWarning(QStringLiteral("Flash Writting Error !!"));
    LogStatus(QStringLiteral("Flash Writting Error !!"));
    session::RestoreFixedTitle(*this);
    return 0;
  }

  if (m_bStopRequest) return 0;
  uint8_t result = 0;
  return ReadByteTimeout(kCreditTimeoutMs, &result) && result == kWriteOk ? 1 : 0;
}
