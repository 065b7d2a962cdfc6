#pragma once
// The download engine under test with a recording view: every status line and
// warning in the order they appeared, every title, the progress bar. No window
// and no QApplication; a temporary folder for the test's files.

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

#include "session/DownloadSession.h"
#include "tests/session/harness/EventText.h"
#include "tests/support/RecordingView.h"

// Points the engine's COM1 at path, sets the session line and opens it as the session would.
bool OpenSessionLine(CDownloadSession& engine, const std::string& path);

class EngineHarness {
 public:
  explicit EngineHarness(CDownloadSession::Parts parts = {});

  CDownloadSession& Engine() { return m_engine; }
  CRecordingView& View() { return m_view; }
  QString Dir() const { return m_dir.path(); }

  // "log: <line>" and "warning: <text>", oldest first.
  std::vector<std::string> Events() const { return m_view.Events(); }
  std::vector<std::string> Titles() const { return m_view.Titles(); }
  // The progress bar as each title was set: "<position>|<text>".
  std::vector<std::string> BarAtTitles() const { return m_view.BarAtTitles(); }
  void ClearRecords() { m_view.ClearRecords(); }
  // Called on the engine's thread with each new title, while the engine waits: a
  // test can change the world at a precise point of the session.
  void OnTitle(std::function<void(const std::string&)> hook) { m_view.OnTitle(std::move(hook)); }

  bool OpenLine(const std::string& path) { return OpenSessionLine(m_engine, path); }
  // Runs fn on a worker thread, the way the engine's thread runs a session. A run
  // that outlives timeoutMs gets the stop request and fails the test.
  int RunOnWorker(const std::function<int()>& fn, int timeoutMs = 30000);

 private:
  QTemporaryDir m_dir;
  CRecordingView m_view;
  CDownloadSession m_engine;  // after the view it reports to
};
