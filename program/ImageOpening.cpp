// Opening the chosen images at the start of a run and at each Continuous restart.
#include "program/ImageRules.h"
#include "session/DownloadSession.h"
#include "session/SessionProtocol.h"

using program::FitsFlash;
using program::kMainFlashArea;
using program::kOgmFlashArea;

// On a failed open or an image too large for its area, this stops detection polling, marks the
// images failed, warns and finishes the run, then returns false so the caller stops too. Only the
// open failure also clears the path and name and makes the view forget the image.
bool CDownloadSession::OpenImage(CImageFile& file, QString& path, QString& name, bool ogm,
                                 uint32_t& length, uint32_t flashArea, const char* openError,
                                 const char* tooLarge) {
  if (!file.Open(path)) {
    // No images, no polling: a Continuous restart whose image is gone ends the run.
    KillDetectionTimer();
    m_bImagesFailed = true;
    ShowWarning(QString::fromLatin1(openError));
    path.clear();
    name.clear();
    m_view.ForgetImage(ogm);
    FinishRun();
    return false;
  }
  length = file.Length();
  if (!FitsFlash(length, flashArea)) {
    KillDetectionTimer();
    m_bImagesFailed = true;
    ShowWarning(QString::fromLatin1(tooLarge));
    FinishRun();
    return false;
  }
  return true;
}

int CDownloadSession::OpenImageFiles() {
  using session::kMainOpen;
  using session::kOgmOpen;
  // An image opened earlier in the run keeps its bit in m_nOpenImages, so it is reopened at a
  // restart whatever the selection; the bit is set before the open and stays set if it fails.
  if ((m_nOpenImages & kMainOpen) != 0 || m_bMainSelected == 1) {
    m_nOpenImages |= kMainOpen;
    if (!OpenImage(m_fileMain, m_strMainPath, m_strMainName, false, m_nMainLength, kMainFlashArea,
                   "Binary File Open Error !!", "Main file is too large for the flash."))
      return 0;
  }
  if ((m_nOpenImages & kOgmOpen) != 0 || m_bOgmSelected == 1) {
    m_nOpenImages |= kOgmOpen;
    if (!OpenImage(m_fileOgm, m_strOgmPath, m_strOgmName, true, m_nOgmLength, kOgmFlashArea,
                   "OGM File Open Error !!", "OGM file is too large for the flash."))
      return 0;
  }
  // Polling restarts only once every chosen image opened; each failure path above has already
  // killed the timer.
  StartDetectionTimer();
  return 1;
}
