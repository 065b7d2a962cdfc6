#pragma once
// A view of the download engine for tests: it records, in order, everything the
// engine tells its user and answers what the engine asks. Safe to read from the
// test thread while the engine's thread reports.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/DownloadSession.h"
#include "session/DownloadView.h"

class CRecordingView : public IDownloadView {
 public:
  // ---- what the engine told, oldest first ----
  // "log: <line>" and "warning: <text>" (and "message: <text>" for message boxes).
  std::vector<std::string> Events() const;
  std::vector<std::string> Titles() const;
  // The lines meant for the session log file alone, oldest first.
  std::vector<std::string> Notes() const;
  // The progress bar as each title was set: "<position>|<caption>".
  std::vector<std::string> BarAtTitles() const;
  void ClearRecords();

  // The progress bar and title now.
  int ProgressPos() const;
  QString ProgressText() const;
  bool ProgressShowsText() const;
  QString Title() const;
  // Counts of the control switches the engine asked for.
  int IdleCalls() const;
  int EnableSettingsCalls() const;
  int EnableStartCalls() const;
  std::vector<bool> ForgottenImages() const;  // false main, true OGM

  // ---- the end of a run ----
  std::optional<RunOutcome> Outcome() const;
  // Waits (at most timeoutMs) until the engine's run has called RunEnded.
  bool WaitForRunEnd(int timeoutMs) const;
  // Waits until pred() over the events holds, or timeoutMs passes.
  bool WaitForEvent(const std::string& event, int timeoutMs) const;

  // ---- what the view answers ----
  void SetIconic(bool on);
  // Choices for a Continuous restart; by default the current ones, Continuous kept.
  void SetRestartChoices(std::function<RunChoices(const RunChoices&)> choose);
  // Called on the engine's thread with each new title while the engine waits: a
  // test can change the world at a precise point of the session.
  void OnTitle(std::function<void(const std::string&)> hook);
  // Called on the engine's thread with each warning before it "closes".
  void OnWarning(std::function<void(const std::string&)> hook);

  // ---- IDownloadView ----
  void LogStatus(const QString& text) override;
  void LogNote(const QString& text) override;
  void ShowWarning(const QString& text) override;
  void MessageBox(const QString& text) override;
  void SetTitle(const QString& title) override;
  void SetProgressText(const QString& text) override;
  void SetProgressShowText(bool on) override;
  void SetProgressPos(int pos) override;
  void ResetProgress() override;
  bool IsIconic() override;
  void EnableSettings() override;
  void EnableStart() override;
  void ShowIdle() override;
  void ForgetImage(bool ogm) override;
  RunChoices ChoicesForRestart(const RunChoices& current) override;
  void RunEnded(RunOutcome outcome) override;

 private:
  void Add(std::string event);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_events;
  std::vector<std::string> m_titles;
  std::vector<std::string> m_notes;
  std::vector<std::string> m_bars;
  int m_pos = 0;
  QString m_text;
  bool m_showText = false;
  QString m_title;
  bool m_iconic = false;
  int m_idle = 0;
  int m_enableSettings = 0;
  int m_enableStart = 0;
  std::vector<bool> m_forgotten;
  std::optional<RunOutcome> m_outcome;
  std::function<RunChoices(const RunChoices&)> m_restart;
  std::function<void(const std::string&)> m_onTitle;
  std::function<void(const std::string&)> m_onWarning;
};

inline std::string Log(const std::string& text) { return "log: " + text; }
inline std::string Warning(const std::string& text) { return "warning: " + text; }
