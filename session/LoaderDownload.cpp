// The first step of a session: the loader goes to the target's boot program in
// stop-and-wait frames, the run parameters riding in the first one.
#include "session/DownloadSession.h"
#include "loader/LoaderTable.h"
#include "session/SessionProtocol.h"
#include "session/SessionReport.h"

#include <algorithm>
#include <cstring>

using namespace session;

int CDownloadSession::DownloadLoader() {
  // The boot program moved its line to the session rate when it acknowledged the
  // setup frame. The result is not checked: a line left at the old rate shows up as
  // a missing acknowledgement.
  m_serial.SetLineSettings(static_cast<uint32_t>(m_nBaudRate), 8, 0, 0);
  SetProgressText(QStringLiteral("Downloading Loader  "));
  SetProgressShowText(true);
  const int64_t t0 = Now();
  CPhaseClock phase(*this, Phase::Loader);

  const RunParameters params{OptionWord(m_nOpenImages, m_bCheckChecksum),
                             m_nMainLength + kChecksumWordSize, m_nOgmLength + kChecksumWordSize,
                             LineFormatWord(m_nByteSize, m_nParity)};
  const uint8_t* const image = loader::kLoaderImages[m_nLoader];
  const uint32_t imageLength = loader::kLoaderLengths[m_nLoader];
  uint8_t frame[kLoaderFrameMax] = {};
  uint8_t* const payload = frame + 1;

  uint32_t length = std::min<uint32_t>(kLoaderPayloadMax, imageLength);
  std::memcpy(payload, image, length);
  PutRunParameters(payload, params);
  uint32_t offset = length;

  while (length != 0) {
    if (m_bStopRequest) return 0;
    frame[0] = static_cast<uint8_t>(length);
    frame[length + 1] = LoaderFrameCheck(frame, static_cast<int>(length));
    const int frameSize = static_cast<int>(length) + 2;
    if (WriteToPort(frame, frameSize) != frameSize) {
      WarnAndLog(*this, QStringLiteral("Timeout error during Loader download"));
      return 0;
    }
    if (!WaitAck()) {
      ShowWarning(QStringLiteral("Loader Downloading Error !!"));
      RestoreFixedTitle(*this);
      return 0;
    }

    length = offset + kLoaderPayloadMax <= imageLength ? kLoaderPayloadMax : imageLength - offset;
    std::memcpy(payload, image + offset, length);
    // Counts image bytes acknowledged so far, not bytes sent.
    const int percent = static_cast<int>(uint64_t{offset} * 100 / imageLength);
    m_nProgress = percent;
    ShowPhaseProgress(*this, IsIconic(), percent, Format("Downloading Loader : %3d%%", percent),
                      Format("Loader : %3d%%", percent));
    offset += length;
  }

  m_nProgress = 0;
  SetProgressPos(0);
  SetProgressText(QStringLiteral("Downloading Loader Done !"));
  RestoreFixedTitle(*this);
  if (m_bStopRequest) return 0;

  static constexpr uint8_t kEndFrame[2] = {0x00, 0x00};
  if (WriteToPort(kEndFrame, sizeof kEndFrame) != static_cast<int>(sizeof kEndFrame)) {
    ShowWarning(QStringLiteral("Can't send the end frame"));
    return 0;
  }
  LogStatus(Format("Downloading Loader. Done (%5.1fs)", SecondsSince(t0)));
  return 1;
}
