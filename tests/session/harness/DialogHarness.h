#pragma once
// The real main dialog under test, with its settings and state directories in a
// temporary folder, and a record of what it tells the user: every status line and
// every warning in the order they appeared, and every window title.

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DownloadDlg.h"
#include "tests/session/harness/EventText.h"

class QObject;

class DialogHarness {
 public:
  // settingsText: contents of the settings file (empty: no file).
  explicit DialogHarness(const QString& settingsText = {});
  ~DialogHarness();

  CDownloadDlg& Dlg() { return *m_dlg; }
  QString Dir() const { return m_dir.path(); }

  // "log: <line>" and "warning: <text>", oldest first.
  std::vector<std::string> Events() const { return m_events; }
  std::vector<std::string> Titles() const { return m_titles; }
  // The progress bar as each title was set: "<position>|<text>".
  std::vector<std::string> BarAtTitles() const { return m_bars; }
  void ClearRecords();
  // Called on the UI thread with each new window title, while the thread that set
  // it waits: a test can change the world at a precise point of the session.
  void OnTitle(std::function<void(const std::string&)> hook) { m_onTitle = std::move(hook); }
  // Warnings are closed this long after they appear (the self-close is not the point).
  void SetWarningCloseDelay(int ms) { m_warningCloseMs = ms; }

  // Points the engine's COM1 at path, sets its session line and opens it as the session would.
  bool OpenLine(const std::string& path);
  // Runs fn on a worker thread, the way the engine's thread runs, while this thread
  // keeps serving the dialog. A run that outlives timeoutMs gets the engine's stop
  // request and fails the test.
  int RunOnWorker(const std::function<int()>& fn, int timeoutMs = 30000);
  // Serves the dialog until pred holds or timeoutMs passes; returns pred().
  bool WaitUntil(const std::function<bool()>& pred, int timeoutMs);

  // Idle controls: settings enabled, START enabled, STOP disabled.
  bool ControlsIdle() const;

 private:
  QTemporaryDir m_dir;
  std::unique_ptr<CDownloadDlg> m_dlg;
  std::unique_ptr<QObject> m_warningWatch;
  std::vector<std::string> m_events;
  std::vector<std::string> m_titles;
  std::vector<std::string> m_bars;
  int m_warningCloseMs = 30;
  std::function<void(const std::string&)> m_onTitle;
};
