// A whole run on the engine's thread: open the images, poll for a target once a
// second, run the session, and in Continuous mode start over for the next board.
#include <poll.h>

#include <algorithm>

#include "session/DownloadSession.h"

namespace {
constexpr int kDetectionPeriodMs = 1000;
}  // namespace

void CDownloadSession::StartDetectionTimer() {
  // Arming a running timer again restarts its period.
  m_tNextTick = Now() + kDetectionPeriodMs;
  m_bDetectionArmed = true;
}

void CDownloadSession::KillDetectionTimer() { m_bDetectionArmed = false; }

bool CDownloadSession::WaitForTick() {
  for (;;) {
    if (m_bUserStop) return false;
    const int64_t remaining = m_tNextTick - Now();
    if (remaining <= 0) return true;
    pollfd pfd{m_fdStop, POLLIN, 0};
    poll(&pfd, 1, static_cast<int>(remaining));
  }
}

RunOutcome CDownloadSession::Run() {
  ResetRunState();
  m_bImagesFailed = false;
  if (!OpenImageFiles()) return RunOutcome::FilesFailed;
  for (;;) {
    Tick tick = Tick::NoTarget;
    while (m_bDetectionArmed && tick == Tick::NoTarget) {
      if (!WaitForTick()) break;
      // A periodic timer that fell behind fires once at once, then keeps its period.
      m_tNextTick = std::max(m_tNextTick + kDetectionPeriodMs, Now());
      tick = OnDetectionTick();
    }
    if (m_bUserStop && tick != Tick::Detected) {
      // Nothing touches the port after STOP while no session runs.
      KillDetectionTimer();
      if (m_serial.m_bOpen) m_serial.Close();
      m_bPortOpen = 0;
      return RunOutcome::Stopped;
    }
    if (tick == Tick::PortFailed) return RunOutcome::PortFailed;
    if (!DownloadThreadProc(this)) {
      // A device that went away is let go of; the run ends idle.
      if (m_serial.HungUp()) m_serial.Close();
      return RunOutcome::Terminated;
    }
    // A successful session has re-armed the detection in Continuous mode, unless
    // the images could not be opened again.
    if (m_bImagesFailed) return RunOutcome::FilesFailed;
    if (!m_bDetectionArmed) return RunOutcome::Finished;
  }
}

void CDownloadSession::RunProc() {
  const RunOutcome outcome = Run();
  KillDetectionTimer();
  m_view.RunEnded(outcome);
  m_bRunning = false;
}
