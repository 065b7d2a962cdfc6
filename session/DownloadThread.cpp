// One download session, from the detected target to the final report.
#include "session/DownloadSession.h"
#include "session/SessionProtocol.h"
#include "session/SessionReport.h"

using namespace session;

namespace {

// Size line of an image: kilobytes, rounded up.
unsigned SizeInKb(uint32_t length) { return (length + 1023u) / 1024u; }

// "%s" rather than QString::arg: a file name may itself contain "%1".
QString SizeLine(const char* label, const QString& name, uint32_t length) {
  return Format("%s File Name : %s (Size %4u KB)", label, name.toUtf8().constData(),
                SizeInKb(length));
}

}  // namespace

unsigned DownloadThreadProc(CDownloadSession* s) {
  s->BeginBoard();
  if (!s->DownloadLoader() || !s->RunFlashSequence()) {
    s->ReportLostDevice();
    s->ReportUncheckedHolders();
    s->ReportTerminated();
    s->EndBoard(false);
    return 0;
  }
  return 1;
}

int CDownloadSession::RunFlashSequence() {
  // Nothing changes these during a session but a warning, which ends it.
  const int open = m_nOpenImages;
  const uint32_t mainLength = m_nMainLength;
  const uint32_t ogmLength = m_nOgmLength;
  uint32_t mainChecksum = 0;
  uint32_t ogmChecksum = 0;
  if ((open & kMainOpen) && m_bMainSelected) {
    mainChecksum = ComputeFileChecksum(m_fileMain, static_cast<int>(m_fileMain.Length()));
    NoteImageChecksum(false, mainChecksum);
  }
  if ((open & kOgmOpen) && m_bOgmSelected) {
    ogmChecksum = ComputeFileChecksum(m_fileOgm, static_cast<int>(m_fileOgm.Length()));
    NoteImageChecksum(true, ogmChecksum);
  }

  // The loader runs at the session rate from its first instruction.
  if (!OpenPort(static_cast<uint32_t>(m_nBaudRate))) {
    WarnAndLog(*this, QStringLiteral("Fail setting serial link to 115200 baud."));
    return 0;
  }
  if (!Synchronize()) {
    WarnAndLog(*this, QStringLiteral("Synchronization Failed"));
    return 0;
  }

  const int passes = (open & (kMainOpen | kOgmOpen)) == (kMainOpen | kOgmOpen) ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    if (!IdentifyAndErase(pass)) return 0;
    // The loader is quiet between its last erase report and the first block frame.
    uint8_t ignored = 0;
    ReadByteTimeout(kQuietReadMs, &ignored);

    // The loader was told each image's length with the loader itself: a file whose
    // length has changed since cannot be sent as announced.
    const auto send = [&](CImageFile& file, uint32_t announced, uint32_t checksum) {
      if (file.Length() != announced) {
        WarnAndLog(*this, QStringLiteral("Image File Read Error !!"));
        return 0;
      }
      return SendImage(pass, file, checksum);
    };
    int sent = 1;
    if (IsOgmPass(pass, open)) {
      LogStatus(SizeLine("Ogm", m_strOgmName, ogmLength));
      sent = send(m_fileOgm, ogmLength, ogmChecksum);
    } else if (PassHasImage(pass, open)) {
      LogStatus(SizeLine("Main", m_strMainName, mainLength));
      sent = send(m_fileMain, mainLength, mainChecksum);
    }
    if (!sent) return 0;
  }

  m_tEnd = Now();
  LogStatus(Format("Total Elapsed Time : %5.1fs", static_cast<double>(m_tEnd - m_tStart) / 1000.0));
  LogStatus(QString(41, QLatin1Char('=')));
  EndBoard(true);
  ShowWarning(QStringLiteral("Downloading operation finished."));
  LogStatus(QStringLiteral("Downloading operation finished."));

  // Taken before the settings are enabled again, after which they are the user's.
  const RunChoices next = m_view.ChoicesForRestart(m_choices);
  EnableSettings();
  if (next.continuous != 0) {
    AdoptChoices(next);
    ResetRunState();
    StartDetectionTimer();
    OpenImageFiles();
  } else {
    EnableStart();
  }
  return 1;
}
