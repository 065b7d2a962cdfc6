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

  // Points COM1 at path, sets the session line and opens it as the session would.
  bool OpenLine(const std::string& path);
  // Runs fn on a worker thread, the way the download thread runs, while this thread
  // keeps serving the dialog. A run that outlives timeoutMs is stopped and fails the test.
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

inline std::string Log(const std::string& text) { return "log: " + text; }
inline std::string Warning(const std::string& text) { return "warning: " + text; }
// Elapsed times ("( 1.2s)", ": 12.3s") become "#" so runs compare equal.
std::vector<std::string> MaskTimes(std::vector<std::string> events);
// XOR of the little-endian words of data padded with zeros to a multiple of four:
// the checksum a correctly programmed image reads back as.
uint32_t WordXor(const std::vector<uint8_t>& data);
// The last n entries (all when fewer).
std::vector<std::string> Tail(const std::vector<std::string>& events, size_t n);
