#pragma once
// The download engine of one port: it owns the serial link, the image files and
// the run state, runs a whole run on its own thread (the 1000 ms detection
// polling, the session, the Continuous restart) and reports through its view.
// The protocol operations are its members, each defined in its subsystem's
// folder (serial/, session/, program/).

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "program/ImageFile.h"
#include "record/BoardRow.h"
#include "serial/SerialLink.h"
#include "session/DownloadView.h"
#include "session/RunChoices.h"

// The title every phase restores when it ends (two blanks after "V2.0").
inline constexpr char kFixedTitle[] = "Morvex(M) V2.0  (SHARP LRS1806 : 48Mb + 16Mb Only)";

// A device that hung up: after its path in the status list, and in a lost board's record.
inline constexpr const char* kDeviceGoneText = "the device went away";

class CDownloadSession {
  // The parts the engine owns, declared first: the references to them below are
  // bound while the members are initialised, so they must exist by then.
  std::unique_ptr<CSerialLink> m_ownLink;
  std::unique_ptr<CImageFile> m_ownMain;
  std::unique_ptr<CImageFile> m_ownOgm;

 public:
  // What the engine reaches the world through; empty members take the real ones.
  struct Parts {
    std::unique_ptr<CSerialLink> link;
    std::unique_ptr<CImageFile> mainFile;
    std::unique_ptr<CImageFile> ogmFile;
    std::function<int64_t()> clock;  // monotonic milliseconds
  };

  explicit CDownloadSession(IDownloadView& view, Parts parts = {});
  // Stops a run and waits for it: only where the view needs no serving.
  ~CDownloadSession();
  CDownloadSession(const CDownloadSession&) = delete;
  CDownloadSession& operator=(const CDownloadSession&) = delete;

  // ---- the run (any thread) ----
  // Starts a run on the engine's thread; false when no thread could be made.
  // Call it only once the previous run (if any) has called RunEnded.
  bool Start(const RunChoices& choices);
  // STOP: a wait for a target ends at once; a session ends at its next stop point.
  void RequestStop();
  // From Start until the run's RunEnded call has returned.
  bool IsRunning() const { return m_bRunning.load(); }
  // Polling for a target (the detection timer is armed).
  bool IsPolling() const { return m_bDetectionArmed.load(); }
  // Waits for the run's thread to end. Whoever serves the view must keep serving
  // until RunEnded, or call this only after it.
  void Join();
  // Closes the port and the image files (no run may be going on).
  void ReleaseResources();

  // ---- reporting and run state ----
  void LogStatus(const QString& text) { m_view.LogStatus(text); }
  // The warning; once it has closed, the image files are closed and the run state reset.
  void ShowWarning(const QString& text);
  void ResetRunState();
  // The idle controls, the run state reset, and the stop request set.
  void FinishRun();
  void ReportTerminated();
  void SetTitle(const QString& title) { m_view.SetTitle(title); }
  bool IsIconic() { return m_view.IsIconic(); }
  void SetProgressText(const QString& text) { m_view.SetProgressText(text); }
  void SetProgressShowText(bool on) { m_view.SetProgressShowText(on); }
  void SetProgressPos(int pos) { m_view.SetProgressPos(pos); }
  void EnableSettings() { m_view.EnableSettings(); }
  void EnableStart() { m_view.EnableStart(); }
  IDownloadView& View() { return m_view; }
  // Monotonic milliseconds of the engine's clock.
  int64_t Now() const { return m_clock(); }
  // (now - t0) / 1000.0, the seconds every "%5.1f" time line prints.
  double SecondsSince(int64_t t0) const { return static_cast<double>(Now() - t0) / 1000.0; }
  void AdoptChoices(const RunChoices& choices);

  // ---- the board of the current session, for the production record ----
  enum class Phase { Loader, Erase, Transfer, Checksum };
  void BeginBoard();
  void AddPhaseTime(Phase phase, int64_t t0);
  void NoteImageChecksum(bool ogm, uint32_t checksum);
  // The board's row goes to the view; ok: the session succeeded.
  void EndBoard(bool ok);

  // ---- image files (program/) ----
  // Opens the selected images and arms the detection; on failure warns and finishes the run.
  int OpenImageFiles();

  // ---- serial link and detection (serial/) ----
  int OpenPort(uint32_t baudRate);
  int DetectTarget();
  int WaitAck();
  int ReadByteTimeout(int timeoutMs, uint8_t* out);
  int SendByte(int byte);
  // CSerialLink::Write, with a hang-up it finds reported as one a read finds.
  int WriteToPort(const void* bytes, int count);
  // One status line, once per opening of the port, when the device has hung up;
  // in a session it follows the failing step's own line (ReportLostDevice).
  void ReportDeviceGone();
  QString DeviceGoneLine() const;
  // After a failed session: the device line, when the device went away during it.
  void ReportLostDevice();
  // After a failed session: one line when the port's holders could not all be
  // checked (another user's process may have taken the session's bytes).
  void ReportUncheckedHolders();
  // Tells the session log whether the port runs in low-latency mode.
  void NoteLineLatency();
  int Synchronize();
  enum class Tick { PortFailed, NoTarget, Detected };
  // One tick of the 1000 ms detection polling.
  Tick OnDetectionTick();
  void StartDetectionTimer();
  void KillDetectionTimer();

  // ---- download session (session/) ----
  int DownloadLoader();
  int RunFlashSequence();
  int ReceiveFlashId(uint32_t* id);
  // Identification and erase step of one programming pass: 1 success, 0 failure or stop.
  int IdentifyAndErase(int pass);

  // ---- flash programming and verification (program/) ----
  int SendImage(int pass, CImageFile& file, uint32_t checksum);
  int SendBlock(const uint8_t* data, int length);
  uint32_t ComputeFileChecksum(CImageFile& file, int length);
  // Checksum phase of SendImage: checksum frame, four-byte reply, comparison.
  int VerifyImageChecksum(CImageFile& file, uint32_t checksum);

  // ---- run state: the engine's thread alone reads and writes it during a run ----
  CSerialLink& m_serial;
  CImageFile& m_fileMain;
  CImageFile& m_fileOgm;
  int m_nMode = 0;
  QString m_strMainPath;
  QString m_strMainName;
  QString m_strOgmPath;
  QString m_strOgmName;
  uint32_t m_nMainLength = 0;
  uint32_t m_nOgmLength = 0;
  int m_bMainSelected = 0;
  int m_bOgmSelected = 0;
  int m_bTargetDetected = 0;
  int m_nOpenImages = 0;  // bit 0 main image open, bit 1 OGM image open
  uint32_t m_nFlashId1 = 0x00B100B0;
  uint32_t m_nFlashId2 = 0x00B100B0;
  int m_bCheckChecksum = 1;
  int m_bContinuous = 0;
  int m_bCheckFileName = 0;
  int m_nBaudRate = 115200;
  int m_nParity = 0;
  int m_nStopBits = 0;
  int m_nByteSize = 8;
  int m_nPort = 1;
  int64_t m_tEnd = 0;  // ms of Now()
  int64_t m_tStart = 0;
  int m_nLoader = 0;
  int m_bPortOpen = 0;
  // Set by RequestStop on any thread and by FinishRun; polled by the session.
  std::atomic<int> m_bStopRequest{0};
  int m_nProgress = 0;
  int m_nMainBank = 0;
  int m_nOgmBank = 0;

 private:
  void RunProc();
  RunOutcome Run();
  // Sleeps until the next detection tick is due; false when a stop came first.
  bool WaitForTick();
  // Opens one image for OpenImageFiles; on failure warns, ends the run and returns false.
  bool OpenImage(CImageFile& file, QString& path, QString& name, bool ogm, uint32_t& length,
                 uint32_t flashArea, const char* openError, const char* tooLarge);
  void ClearStopEvent();

  IDownloadView& m_view;
  std::function<int64_t()> m_clock;
  RunChoices m_choices;

  std::thread m_thread;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bDetectionArmed{false};
  // A STOP for this run: unlike the stop request, no run-state reset clears it.
  std::atomic<bool> m_bUserStop{false};
  int m_fdStop = -1;  // eventfd, readable once STOP came: ends waits for a target
  bool m_bWatchStop = false;  // the current wait ends on STOP (detection only)
  bool m_bGoneReported = false;
  bool m_bImagesFailed = false;  // an image of this run could not be opened
  int64_t m_tNextTick = 0;
  record::BoardRow m_board;
  bool m_bBoardOpen = false;
  int64_t m_phaseMs[4] = {};
};

// Adds the time from its construction to its end to one phase of the board.
class CPhaseClock {
 public:
  CPhaseClock(CDownloadSession& s, CDownloadSession::Phase phase) : m_s(s), m_phase(phase), m_t0(s.Now()) {}
  ~CPhaseClock() { m_s.AddPhaseTime(m_phase, m_t0); }
  CPhaseClock(const CPhaseClock&) = delete;
  CPhaseClock& operator=(const CPhaseClock&) = delete;

 private:
  CDownloadSession& m_s;
  CDownloadSession::Phase m_phase;
  int64_t m_t0;
};

// Body of a session once the target has answered: loader, flash sequence, and
// the terminated report on failure. 1 when the session succeeded.
unsigned DownloadThreadProc(CDownloadSession* session);
