#pragma once
// The window's session log, written by every port of the command line. Each
// line the command line appends carries its port in brackets after the
// timestamp ("<time> [COM2] Target Detected !!!"); the window's own lines stay
// as they are, so a reader tells the two apart by the bracket.

#include <QString>

#include <mutex>

#include "session/SessionLog.h"

namespace cli {

class PortSessionLog {
 public:
  explicit PortSessionLog(QString path = CSessionLog::DefaultPath()) : m_log(std::move(path)) {}
  // Any thread.
  void Append(const QString& port, const QString& line);
  // Where the log's own problems go (a folder that cannot be made, a full disk).
  void SetProblemSink(std::function<void(const QString&)> sink) { m_log.SetProblemSink(std::move(sink)); }

 private:
  std::mutex m_mutex;  // one file descriptor and one rotation check at a time
  CSessionLog m_log;
};

}  // namespace cli
