// The production record's row of each board: what was programmed, how long each
// phase took, and how it ended.
#include <QString>

#include "session/DownloadSession.h"

void CDownloadSession::BeginBoard() {
  m_board = record::BoardRow();
  m_bBoardOpen = true;
  for (int64_t& ms : m_phaseMs) ms = 0;
  // The session's start is the detection, a moment before the loader goes out.
  const int64_t sinceDetection = Now() - m_tStart;
  m_board.start = record::Clock::now() - std::chrono::milliseconds(sinceDetection);
  m_board.port = (m_choices.portName.isEmpty() ? QStringLiteral("COM%1").arg(m_nPort)
                                               : m_choices.portName).toStdString();
  m_board.device = m_serial.m_strDevicePath;
  m_board.mode = record::ModeName(m_nMode);
}

void CDownloadSession::ReportLostDevice() {
  if (m_bBoardOpen && m_bGoneReported) LogStatus(DeviceGoneLine());
}

void CDownloadSession::AddPhaseTime(Phase phase, int64_t t0) {
  m_phaseMs[static_cast<int>(phase)] += Now() - t0;
}

void CDownloadSession::NoteImageChecksum(bool ogm, uint32_t checksum) {
  record::ImageRecord image;
  image.name = (ogm ? m_strOgmName : m_strMainName).toStdString();
  image.size = ogm ? m_nOgmLength : m_nMainLength;
  image.checksum = checksum;
  (ogm ? m_board.ogm : m_board.main) = image;
}

void CDownloadSession::EndBoard(bool ok) {
  if (!m_bBoardOpen) return;
  m_bBoardOpen = false;
  m_board.end = record::Clock::now();
  if (ok) {
    m_board.result = record::kResultOk;
    // Only "Check Checksum" reads the flash back; without it ok means programmed.
    m_board.verified = m_bCheckChecksum == 1;
  } else if (m_board.result.empty()) {
    // Stopped, or a failure the session reports with no message of its own.
    m_board.result = "Downloading Terminated";
  }
  // A board lost with its device says so beside the failing step's message.
  if (!ok && m_bGoneReported) m_board.result += std::string("; ") + kDeviceGoneText;
  const auto seconds = [this](Phase p) { return static_cast<double>(m_phaseMs[static_cast<int>(p)]) / 1000.0; };
  m_board.loaderSeconds = seconds(Phase::Loader);
  m_board.eraseSeconds = seconds(Phase::Erase);
  m_board.transferSeconds = seconds(Phase::Transfer);
  m_board.checksumSeconds = seconds(Phase::Checksum);
  m_board.totalSeconds = SecondsSince(m_tStart);
  m_view.BoardEnded(m_board);
}
