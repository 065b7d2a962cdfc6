#pragma once
// What a download engine tells its user, and the little it asks. The window is
// one view, the command line another, tests use a recording one.
//
// The engine calls every member from its own thread; each call has completed
// (the line is listed, the warning has closed) when it returns. A view call never
// runs engine code.

#include <QString>

#include "record/BoardRow.h"
#include "session/RunChoices.h"

// How a run ended; the last thing the engine tells its view about a run.
enum class RunOutcome {
  Finished,     // the last board was programmed and no Continuous restart followed
  Terminated,   // a session failed or saw the stop request (terminated report)
  Stopped,      // stopped while waiting for a target
  PortFailed,   // the port could not be opened: polling ended
  FilesFailed,  // an image could not be opened (at START or at a Continuous restart)
};

class IDownloadView {
 public:
  virtual ~IDownloadView() = default;

  // A line of the status list (newest on top).
  virtual void LogStatus(const QString& text) = 0;
  // A line for the session log file alone: how the run goes, not a step of it
  // (the status list keeps its described lines).
  virtual void LogNote(const QString& text) { (void)text; }
  // The self-closing warning; returns once it has closed.
  virtual void ShowWarning(const QString& text) = 0;
  // A message box with one OK button; returns once it has closed.
  virtual void MessageBox(const QString& text) = 0;
  virtual void SetTitle(const QString& title) = 0;

  // The progress bar: caption, whether the caption shows, position 0..100.
  virtual void SetProgressText(const QString& text) = 0;
  virtual void SetProgressShowText(bool on) = 0;
  virtual void SetProgressPos(int pos) = 0;
  // The screen part of a run-state reset: fixed title, empty bar without caption.
  virtual void ResetProgress() = 0;
  // Minimised: progress shows in the title only.
  virtual bool IsIconic() = 0;

  virtual void EnableSettings() = 0;
  virtual void EnableStart() = 0;
  // The idle controls: settings enabled, START enabled, STOP disabled, fixed title.
  virtual void ShowIdle() = 0;
  // An image could not be opened: its path and name are forgotten.
  virtual void ForgetImage(bool ogm) = 0;
  // At the end of a successful session: the choices for the next board. A run
  // continues only when the answer has `continuous` set.
  virtual RunChoices ChoicesForRestart(const RunChoices& current) = 0;

  // A board that reached detection has been programmed or has failed: its row of
  // the production record.
  virtual void BoardEnded(const record::BoardRow& board) { (void)board; }

  // The run is over; the engine's thread makes no further call for it.
  virtual void RunEnded(RunOutcome outcome) = 0;
};
