#pragma once
// The board twin as a child process: started with its line linked into a folder,
// waited for until its line exists, and ended with its exit status and output.
// Unless told a number of boards it runs until stopped (--boards 0). Spawned
// without fork(), which ThreadSanitizer cannot follow in a threaded test.

#include <QString>
#include <QStringList>

#include <sys/types.h>

class Twin {
 public:
  // Starts morvex-board with --link <dir>/board plus args.
  Twin(const QString& dir, const QStringList& args);
  ~Twin();
  Twin(const Twin&) = delete;
  Twin& operator=(const Twin&) = delete;

  bool Ready() const { return m_ready; }
  QString Link() const { return m_link; }
  // Waits for a twin told a number of boards to end by itself; its exit status
  // (-1 when it had to be stopped after timeoutMs).
  int Finish(int timeoutMs);
  // Ends the twin; its exit status then tells whether every board it finished
  // passed verification (-1 when it did not end normally).
  int Stop();
  // The board is gone at once, as an adapter pulled out: SIGKILL, and its link
  // removed (a killed twin cannot, and the pseudo-terminal's number is free again).
  void Kill();
  // Withholds every processor cycle from the twin (SIGSTOP) until Resume(), as
  // a machine too busy to run it would.
  void Suspend();
  void Resume();
  // Everything the twin printed so far.
  QString Output();

 private:
  // Waits up to timeoutMs for the twin to end; true once it has been reaped.
  bool Reap(int timeoutMs);

  pid_t m_pid = -1;
  int m_pidFd = -1;
  int m_out = -1;  // read end of the twin's stdout and stderr
  int m_status = -1;
  QString m_link;
  QByteArray m_output;
  bool m_ready = false;
};
