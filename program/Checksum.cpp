// The image checksum and the exchange that compares it with the loader's read-back.
#include "program/BlockProtocol.h"
#include "session/DownloadSession.h"
#include "session/SessionReport.h"

#include <cstring>

using namespace program;
using session::Format;

uint32_t CDownloadSession::ComputeFileChecksum(CImageFile& file, int length) {
  file.SeekToStart();
  uint32_t checksum = 0;
  int counted = 0;
  uint8_t buffer[kMaxBlock];
  // The same 1024-byte pieces, zero-padded to words, as the data frames carry.
  while (counted < length) {
    std::memset(buffer, 0, sizeof buffer);
    const int n = file.Read(buffer, kMaxBlock);
    if (n <= 0) break;
    const int words = PadToWord(n) / 4;
    checksum ^= XorWords(buffer, words);
    counted += words * 4;
  }
  file.SeekToStart();
  return checksum;
}

int CDownloadSession::VerifyImageChecksum(CImageFile& file, uint32_t checksum) {
  const int64_t t0 = Now();
  CPhaseClock phase(*this, Phase::Checksum);
  uint8_t frame[kChecksumSize];
  for (int i = 0; i < kChecksumSize; ++i) frame[i] = static_cast<uint8_t>(checksum >> (8 * i));

  const bool check = m_bCheckChecksum != 0;
  if (!SendBlock(frame, kChecksumSize)) {
    // A stopped run reports only its termination.
    if (m_bStopRequest) return 0;
    if (check) {
      session::WarnAndLog(*this, QStringLiteral("Checksum error during sending file"));
      return 0;
    }
    // A warning on the way ("Flash Writting Error !!") has closed the image files:
    // the run ends here rather than reading a closed file later.
    if (!file.IsOpen()) return 0;
  }
  if (check) LogStatus(Format("Sent checksum : 0x%08X", checksum));

  // The reply comes most significant byte first.
  uint32_t received = 0;
  for (int i = 0; i < kChecksumSize; ++i) {
    uint8_t byte = 0;
    if (!ReadByteTimeout(kChecksumReplyTimeoutMs, &byte) && check) {
      session::WarnAndLog(*this, QStringLiteral("Timeout receiving final checksum"));
      return 0;
    }
    received = received << 8 | byte;
  }

  if (check) LogStatus(Format("Received checksum : 0x%08X", received));
  // A differing checksum fails the OGM image exactly like the main image.
  if (check && received != checksum) {
    session::WarnAndLog(*this, QStringLiteral("Final checksum error"));
    return 0;
  }
  if (check)
    LogStatus(Format("Final Checksum Comparison finished (%5.1fs)", SecondsSince(t0)));
  SetProgressPos(0);
  SetProgressText(QStringLiteral("Programming Main Done !"));
  return 1;
}
