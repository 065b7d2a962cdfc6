// Start of every programming pass: the loader reports the flash identification and
// the bank it works on, then erases that bank and reports each sector.
#include "session/DownloadSession.h"
#include "loader/LoaderTable.h"
#include "session/SessionProtocol.h"
#include "session/SessionReport.h"

using namespace session;

int CDownloadSession::ReceiveFlashId(uint32_t* id) {
  *id = 0;
  SetProgressText(QStringLiteral(" Receiving Flash ID "));
  SetProgressShowText(true);
  // The identification arrives most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint8_t byte = 0;
    if (!ReadByteTimeout(kReportTimeoutMs, &byte)) return 0;
    *id |= uint32_t{byte} << shift;
  }
  uint8_t bankCode = 0;
  if (!ReadByteTimeout(kReportTimeoutMs, &bankCode)) return 0;

  QString detected;
  switch (bankCode) {
    case kBank0Code:
      detected = QStringLiteral("SHARP(LRS1806-Bank0) Flash memory Detected");
      break;
    case kBank1Code:
      detected = QStringLiteral("SHARP(LRS1806-Bank1) Flash memory Detected");
      break;
    default:
      detected = QStringLiteral("Unkown Flash memory Detected");
      break;
  }
  if (bankCode == kBank0Code || bankCode == kBank1Code) {
    // Either code selects the same table entries: the pass decides which one is used.
    m_nMainBank = 0;
    m_nOgmBank = 1;
  }
  LogStatus(detected);
  SetProgressText(detected);
  return 1;
}

int CDownloadSession::IdentifyAndErase(int pass) {
  CPhaseClock phase(*this, Phase::Erase);
  uint32_t id = 0;
  if (!ReceiveFlashId(&id)) {
    WarnAndLog(*this, QStringLiteral("Receiving flash ID failed."));
    return 0;
  }
  if (id != m_nFlashId1 && id != m_nFlashId2) {
    WarnAndLog(*this, QStringLiteral("Mismatched Target Flash."));
    LogStatus(QStringLiteral("This Program is available for SHARP LRS1806"));
    return 0;
  }

  const int bank = IsOgmPass(pass, m_nOpenImages) ? m_nOgmBank : m_nMainBank;
  const int sectors = static_cast<int>(loader::kSectorCounts[bank]);
  const int64_t t0 = Now();
  // The loop follows the report bytes as they come, so a byte that moves the position
  // back makes it wait for more bytes.
  int position = 0;
  while (position <= sectors) {
    if (m_bStopRequest) break;
    uint8_t report = 0;
    if (!ReadByteTimeout(kReportTimeoutMs, &report)) {
      WarnAndLog(*this, QStringLiteral("Flash Erasing Error !"));
      RestoreFixedTitle(*this);
      return 0;
    }
    position = ErasePositionAfter(position, report, sectors);
    const bool iconic = IsIconic();
    if (m_bStopRequest) return 0;
    ShowPhaseProgress(*this, iconic, position * 100 / sectors,
                      Format("Erased Flash :%3d sectors", position),
                      Format("Erased %3d sect", position));
    ++position;
  }
  if (m_bStopRequest) return 0;

  SetProgressText(QStringLiteral("Erasing FLASH Done !"));
  RestoreFixedTitle(*this);
  LogStatus(Format("Erasing Flash. Done (%5.1fs)", SecondsSince(t0)));
  return 1;
}
