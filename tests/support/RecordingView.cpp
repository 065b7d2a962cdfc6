/*
 * Every member takes m_mutex, so the engine's thread can report while the test thread reads, and
 * each getter returns a copy made under the lock. Add and RunEnded wake m_changed, which
 * WaitForRunEnd and WaitForEvent sleep on. Hooks are copied under the lock and called after it is
 * released, so a hook may call back into the view without deadlocking on the non-recursive mutex.
 */
#include "tests/support/RecordingView.h"

#include <chrono>

using Lock = std::unique_lock<std::mutex>;

std::vector<std::string> CRecordingView::Events() const { Lock l(m_mutex); return m_events; }
std::vector<std::string> CRecordingView::Titles() const { Lock l(m_mutex); return m_titles; }
std::vector<std::string> CRecordingView::Notes() const { Lock l(m_mutex); return m_notes; }
std::vector<std::string> CRecordingView::BarAtTitles() const { Lock l(m_mutex); return m_bars; }
int CRecordingView::ProgressPos() const { Lock l(m_mutex); return m_pos; }
QString CRecordingView::ProgressText() const { Lock l(m_mutex); return m_text; }
bool CRecordingView::ProgressShowsText() const { Lock l(m_mutex); return m_showText; }
QString CRecordingView::Title() const { Lock l(m_mutex); return m_title; }
int CRecordingView::IdleCalls() const { Lock l(m_mutex); return m_idle; }
int CRecordingView::EnableSettingsCalls() const { Lock l(m_mutex); return m_enableSettings; }
int CRecordingView::EnableStartCalls() const { Lock l(m_mutex); return m_enableStart; }
std::vector<bool> CRecordingView::ForgottenImages() const { Lock l(m_mutex); return m_forgotten; }
std::optional<RunOutcome> CRecordingView::Outcome() const { Lock l(m_mutex); return m_outcome; }

// Only the records and the outcome go. The call counts, forgotten images, progress state, iconic
// flag and hooks stay, so counts add up across runs.
void CRecordingView::ClearRecords() {
  Lock l(m_mutex);
  m_events.clear();
  m_titles.clear();
  m_notes.clear();
  m_bars.clear();
  m_outcome.reset();
}

// The predicate is checked before sleeping, so an outcome already set returns true at once. An
// outcome left by an earlier run satisfies it unless ClearRecords ran in between.
bool CRecordingView::WaitForRunEnd(int timeoutMs) const {
  Lock l(m_mutex);
  return m_changed.wait_for(l, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_outcome.has_value(); });
}

// Whole-string match, so the event must carry its prefix, as in Log("Target Detected !!!").
bool CRecordingView::WaitForEvent(const std::string& event, int timeoutMs) const {
  Lock l(m_mutex);
  return m_changed.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
    for (const std::string& e : m_events)
      if (e == event) return true;
    return false;
  });
}

void CRecordingView::SetIconic(bool on) { Lock l(m_mutex); m_iconic = on; }

void CRecordingView::SetRestartChoices(std::function<RunChoices(const RunChoices&)> choose) {
  Lock l(m_mutex);
  m_restart = std::move(choose);
}

void CRecordingView::OnTitle(std::function<void(const std::string&)> hook) {
  Lock l(m_mutex);
  m_onTitle = std::move(hook);
}

void CRecordingView::OnWarning(std::function<void(const std::string&)> hook) {
  Lock l(m_mutex);
  m_onWarning = std::move(hook);
}

void CRecordingView::Add(std::string event) {
  {
    Lock l(m_mutex);
    m_events.push_back(std::move(event));
  }
  // Notifying after the lock is released lets woken waiters take the mutex at once.
  m_changed.notify_all();
}

void CRecordingView::LogStatus(const QString& text) { Add(Log(text.toStdString())); }

// Notes neither enter m_events nor wake waiters, so WaitForEvent never sees them.
void CRecordingView::LogNote(const QString& text) {
  Lock l(m_mutex);
  m_notes.push_back(text.toStdString());
}

void CRecordingView::ShowWarning(const QString& text) {
  // The warning is recorded and waiters are woken before the hook runs, so the hook already finds
  // it in Events().
  Add(Warning(text.toStdString()));
  std::function<void(const std::string&)> hook;
  {
    Lock l(m_mutex);
    hook = m_onWarning;
  }
  if (hook) hook(text.toStdString());
}

void CRecordingView::MessageBox(const QString& text) { Add("message: " + text.toStdString()); }

void CRecordingView::SetTitle(const QString& title) {
  std::function<void(const std::string&)> hook;
  {
    Lock l(m_mutex);
    m_title = title;
    m_titles.push_back(title.toStdString());
    // Snapshot of the bar at this title: position 40 with an empty caption records "40|".
    m_bars.push_back(std::to_string(m_pos) + "|" + m_text.toStdString());
    hook = m_onTitle;
  }
  if (hook) hook(title.toStdString());
}

void CRecordingView::SetProgressText(const QString& text) { Lock l(m_mutex); m_text = text; }
void CRecordingView::SetProgressShowText(bool on) { Lock l(m_mutex); m_showText = on; }
void CRecordingView::SetProgressPos(int pos) { Lock l(m_mutex); m_pos = pos; }

// The caption text is kept; only title, text visibility and position go back.
void CRecordingView::ResetProgress() {
  Lock l(m_mutex);
  m_title = QString::fromLatin1(kFixedTitle);
  m_showText = false;
  m_pos = 0;
}

bool CRecordingView::IsIconic() { Lock l(m_mutex); return m_iconic; }
void CRecordingView::EnableSettings() { Lock l(m_mutex); ++m_enableSettings; }
void CRecordingView::EnableStart() { Lock l(m_mutex); ++m_enableStart; }

void CRecordingView::ShowIdle() {
  Lock l(m_mutex);
  ++m_idle;
  // Progress position and caption are left as they are.
  m_title = QString::fromLatin1(kFixedTitle);
}

void CRecordingView::ForgetImage(bool ogm) { Lock l(m_mutex); m_forgotten.push_back(ogm); }

RunChoices CRecordingView::ChoicesForRestart(const RunChoices& current) {
  std::function<RunChoices(const RunChoices&)> choose;
  {
    Lock l(m_mutex);
    choose = m_restart;
  }
  // Without a hook the current choices come back unchanged.
  return choose ? choose(current) : current;
}

void CRecordingView::RunEnded(RunOutcome outcome) {
  {
    Lock l(m_mutex);
    // Each call overwrites the previous outcome.
    m_outcome = outcome;
  }
  m_changed.notify_all();
}
