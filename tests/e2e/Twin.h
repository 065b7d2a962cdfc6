#pragma once
// The board twin as a child process: started with its line linked into a folder,
// waited for until its line exists, and stopped with its exit status and output.
//
// The twin runs until stopped (--boards 0): it closes its line when it exits, and a
// pseudo-terminal that closes drops what the host has not read yet, such as the
// last board's checksum reply.

#include <QProcess>
#include <QString>
#include <QStringList>

class Twin {
 public:
  // Starts morvex-board with --link <dir>/board --boards 0 plus args.
  Twin(const QString& dir, const QStringList& args);
  ~Twin();

  bool Ready() const { return m_ready; }
  QString Link() const { return m_link; }
  // Ends the twin; its exit status then tells whether every board it finished
  // passed verification (-1 when it did not end normally).
  int Stop();
  // Everything the twin printed so far.
  QString Output();

 private:
  QProcess m_process;
  QString m_link;
  QString m_output;
  bool m_ready = false;
};
