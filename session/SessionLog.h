#pragma once
// The session log file: every status line, with an ISO 8601 local timestamp,
// appended to $XDG_STATE_HOME/morvex/morvex.log (default ~/.local/state/morvex).
// At 1 MiB the file becomes morvex.log.1 and a new one starts.

#include <QString>

#include <cstdint>
#include <functional>

class CSessionLog {
 public:
  static constexpr int64_t kRotateBytes = 1 << 20;

  static QString DefaultPath();

  explicit CSessionLog(QString path = DefaultPath(), int64_t rotateBytes = kRotateBytes);
  ~CSessionLog();
  CSessionLog(const CSessionLog&) = delete;
  CSessionLog& operator=(const CSessionLog&) = delete;

  // Appends one line. A file that cannot be opened or written is said once to
  // the problem sink and then left alone (the on-screen list is the user's
  // log, this file only a copy).
  void Append(const QString& line);
  // A warning the user was shown: "WARNING: " and its text after the time stamp.
  void AppendWarning(const QString& text) { Append(QStringLiteral("WARNING: ") + text); }
  // Where problems go; by default standard error with "morvex: " in front.
  void SetProblemSink(std::function<void(const QString&)> sink) { m_problemSink = std::move(sink); }
  QString Path() const { return m_strPath; }

 private:
  bool EnsureOpen();
  void GiveUp(const QString& why);

  QString m_strPath;
  int64_t m_nRotateBytes;
  int m_fd = -1;
  bool m_bFailed = false;
  std::function<void(const QString&)> m_problemSink;
};
