#pragma once
// The command line's view of one port's engine: it answers the engine at once
// (no warning waits, no window is minimised, the next board follows while more
// are due), keeps the port's tally, and passes every event on to the output,
// the session log and the production record.

#include <QString>

#include <cstdint>
#include <mutex>

#include "cli/PortTally.h"
#include "cli/StationOutput.h"
#include "session/DownloadView.h"

namespace cli {

class PortSessionLog;
class RecordKeeper;

// What a port's view tells the station (from the engine's thread).
class PortEvents {
 public:
  virtual ~PortEvents() = default;
  virtual void RunEnded(int port, RunOutcome outcome) = 0;
  // The live line changed or a wait for a board began.
  virtual void PortChanged() = 0;
};

class PortView : public IDownloadView {
 public:
  struct Setup {
    int index = 0;       // the port's place on the command line
    QString port;        // its name
    int boards = 1;      // boards due; 0 = until interrupted
    StationOutput* output = nullptr;
    PortSessionLog* log = nullptr;
    RecordKeeper* record = nullptr;  // null: no record
    PortEvents* station = nullptr;
  };
  explicit PortView(const Setup& setup);

  // ---- the engine's side (its thread) ----
  void LogStatus(const QString& text) override;
  void LogNote(const QString& text) override;
  void ShowWarning(const QString& text) override;
  void MessageBox(const QString& text) override;
  void SetTitle(const QString&) override {}
  void SetProgressText(const QString& text) override;
  void SetProgressShowText(bool) override {}
  void SetProgressPos(int pos) override;
  void ResetProgress() override {}
  bool IsIconic() override { return false; }
  void EnableSettings() override {}
  void EnableStart() override {}
  void ShowIdle() override {}
  void ForgetImage(bool) override {}
  RunChoices ChoicesForRestart(const RunChoices& current) override;
  void BoardEnded(const record::BoardRow& board) override;
  void RunEnded(RunOutcome outcome) override;

  // ---- the station's side ----
  // A run starts: the port waits for a board; nextBoard: after a failed one.
  void BeginWait(bool nextBoard);
  // Monotonic ms at which the current wait for a board began; -1 once a board
  // has answered.
  int64_t WaitStart() const;
  // The last warning the engine showed (why a run could not start).
  QString LastWarning() const;
  // The port's part of the run is over; why (when not empty) becomes its last failure.
  void EndPort(PortEnd end, const QString& why);
  PortTally Tally() const;

 private:
  EventSource Source() const;  // with m_mutex held
  // A phase or percent change; progress goes out when either moved.
  void Advance(const QString& phase, int percent);
  void BeginWaitLocked(bool nextBoard);

  const Setup m_setup;
  mutable std::mutex m_mutex;
  PortTally m_tally;
  int m_lastPercent = 0;    // the percent of the last progress event
  int64_t m_waitStart = -1;
  QString m_lastWarning;
};

}  // namespace cli
