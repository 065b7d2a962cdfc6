// The engine's life: construction, the run's thread, STOP, and the operations
// that put the run state back to rest.
#include "session/DownloadSession.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "serial/MsClock.h"

CDownloadSession::CDownloadSession(IDownloadView& view, Parts parts)
    : m_serial(parts.link ? *parts.link : *(m_ownLink = std::make_unique<CSerialLink>())),
      m_fileMain(parts.mainFile ? *parts.mainFile : *(m_ownMain = std::make_unique<CImageFile>())),
      m_fileOgm(parts.ogmFile ? *parts.ogmFile : *(m_ownOgm = std::make_unique<CImageFile>())),
      m_view(view),
      m_clock(parts.clock ? std::move(parts.clock) : std::function<int64_t()>(MsClock)) {
  if (parts.link) m_ownLink = std::move(parts.link);
  if (parts.mainFile) m_ownMain = std::move(parts.mainFile);
  if (parts.ogmFile) m_ownOgm = std::move(parts.ogmFile);
  m_fdStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_fdStop < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  m_serial.m_onFailMessage = [this](const std::string& text) {
    m_view.MessageBox(QString::fromStdString(text));
  };
}

CDownloadSession::~CDownloadSession() {
  RequestStop();
  Join();
  ReleaseResources();
  close(m_fdStop);
}

void CDownloadSession::AdoptChoices(const RunChoices& c) {
  m_choices = c;
  m_nMode = c.mode;
  m_bMainSelected = c.mainSelected;
  m_bOgmSelected = c.ogmSelected;
  m_strMainPath = c.mainPath;
  m_strMainName = c.mainName;
  m_strOgmPath = c.ogmPath;
  m_strOgmName = c.ogmName;
  m_bCheckChecksum = c.checkChecksum;
  m_bContinuous = c.continuous;
  m_bCheckFileName = c.checkFileName;
  m_nPort = c.port;
  m_nBaudRate = c.baudRate;
  m_nByteSize = c.byteSize;
  m_nParity = c.parity;
  m_nStopBits = c.stopBits;
}

bool CDownloadSession::Start(const RunChoices& choices) {
  // The previous run has told its view it ended: its thread makes no more calls.
  Join();
  AdoptChoices(choices);
  ClearStopEvent();
  m_bUserStop = false;
  m_bStopRequest = 0;
  m_bRunning = true;
  try {
    m_thread = std::thread([this] { RunProc(); });
  } catch (const std::system_error&) {
    m_bRunning = false;
    return false;
  }
  return true;
}

void CDownloadSession::RequestStop() {
  m_bUserStop = true;
  m_bStopRequest = 1;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(m_fdStop, &one, sizeof one);
}

void CDownloadSession::ClearStopEvent() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(m_fdStop, &count, sizeof count);
}

void CDownloadSession::Join() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CDownloadSession::ReleaseResources() {
  if (m_serial.m_bOpen) m_serial.Close();
  m_bPortOpen = 0;
  if (m_fileMain.IsOpen()) m_fileMain.Close();
  if (m_fileOgm.IsOpen()) m_fileOgm.Close();
}

void CDownloadSession::ShowWarning(const QString& text) {
  // The first warning of a failing session is what its record row says.
  if (m_bBoardOpen && m_board.result.empty()) m_board.result = text.toStdString();
  m_view.ShowWarning(text);
  if (m_fileMain.IsOpen()) m_fileMain.Close();
  if (m_fileOgm.IsOpen()) m_fileOgm.Close();
  ResetRunState();
}

void CDownloadSession::ResetRunState() {
  m_bPortOpen = 0;
  m_bTargetDetected = 0;
  m_nLoader = 0;
  m_nOpenImages = 0;
  m_nMainLength = 0;
  // A STOP of this run stays requested whatever resets follow.
  m_bStopRequest = m_bUserStop ? 1 : 0;
  m_nProgress = 0;
  m_view.ResetProgress();
}

void CDownloadSession::FinishRun() {
  m_view.ShowIdle();
  ResetRunState();
  // Set after the reset, so that a session still running sees it.
  m_bStopRequest = 1;
}

void CDownloadSession::ReportTerminated() {
  LogStatus(QStringLiteral("Downloading Terminated"));
  LogStatus(QString(41, QLatin1Char('*')));
  FinishRun();
}
