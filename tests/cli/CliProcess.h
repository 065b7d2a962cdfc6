#pragma once
// morvex-cli as a child process of a test: its standard output and error read
// as they come, a signal sent at a chosen moment, its exit status at the end.
// Spawned without fork(), which ThreadSanitizer cannot follow in a threaded test.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class CliProcess {
 public:
  // Starts morvex-cli with args; env entries ("NAME=value") replace or extend
  // the test's environment. terminal: its standard output is a pseudo-terminal
  // (raw, 200 columns), as on an operator's screen.
  CliProcess(const QStringList& args, const QStringList& env, bool terminal = false);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool Started() const { return m_pid > 0 || m_status >= 0; }
  // Reads until standard output holds text (`times` times); false when the
  // process ended or timeoutMs passed first.
  bool WaitForOutput(const QString& text, int timeoutMs, int times = 1);
  // The same for standard error.
  bool WaitForError(const QString& text, int timeoutMs);
  void Signal(int signal);
  // A terminal's new width (terminal processes only); as a window manager
  // does, the test then sends SIGWINCH itself.
  void Resize(int columns);
  // Waits for the end: the exit status, 128 + the signal that ended it, or -1
  // when it had to be killed after timeoutMs.
  int Finish(int timeoutMs);
  QString Out() const { return QString::fromUtf8(m_out); }
  QString Err() const { return QString::fromUtf8(m_err); }

 private:
  // Moves what the pipes hold into m_out and m_err, waiting up to timeoutMs for
  // something; false once both pipes are closed.
  bool Pump(int timeoutMs);
  bool WaitFor(const QByteArray& stream, const QString& text, int timeoutMs, int times = 1);

  pid_t m_pid = -1;
  int m_outFd = -1;
  int m_errFd = -1;
  int m_status = -1;
  QByteArray m_out;
  QByteArray m_err;
};

// Runs morvex-cli to its end (at most timeoutMs).
struct CliResult {
  int status = -1;
  QString out;
  QString err;
};
CliResult RunCli(const QStringList& args, const QStringList& env, int timeoutMs = 60000);
