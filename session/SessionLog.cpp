/*
 * Appends timestamped lines to a log file held open as a raw descriptor. The file is opened on the
 * first Append, and it is renamed to a ".1" sibling when the next record would pass the size
 * limit. EnsureOpen creates the folder and opens the file. A failure there, or in a write, goes
 * through GiveUp, which closes the descriptor and sets a flag so that every later EnsureOpen
 * returns false at once.
 */
#include "session/SessionLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "session/XdgPaths.h"

QString CSessionLog::DefaultPath() {
  return XdgDirectory("XDG_STATE_HOME", ".local/state") + QStringLiteral("/morvex/morvex.log");
}

CSessionLog::CSessionLog(QString path, int64_t rotateBytes)
    : m_strPath(std::move(path)), m_nRotateBytes(rotateBytes) {}

CSessionLog::~CSessionLog() {
  if (m_fd >= 0) close(m_fd);
}

void CSessionLog::GiveUp(const QString& why) {
  // Said once, then the file is left alone for the rest of the run.
  m_bFailed = true;
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  const QString text = QStringLiteral("session log %1: %2").arg(m_strPath, why);
  if (m_problemSink) {
    m_problemSink(text);
  } else {
    std::fprintf(stderr, "morvex: %s\n", qPrintable(text));
  }
}

bool CSessionLog::EnsureOpen() {
  if (m_fd >= 0) return true;
  if (m_bFailed) return false;
  const std::filesystem::path folder = QFile::encodeName(QFileInfo(m_strPath).absolutePath()).toStdString();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      GiveUp(QStringLiteral("cannot create the folder %1: %2")
                 .arg(QFile::decodeName(folder.c_str()), QString::fromLocal8Bit(ec.message().c_str())));
      return false;
    }
  }
  // With O_APPEND, each write lands at the current end of the file. The 0644 mode matters only
  // when the file is created here.
  m_fd = open(QFile::encodeName(m_strPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
              0644);
  if (m_fd < 0) GiveUp(QString::fromLocal8Bit(std::strerror(errno)));
  return m_fd >= 0;
}

void CSessionLog::Append(const QString& line) {
  const QDateTime now = QDateTime::currentDateTime();
  // Converting to a fixed offset makes the ISO text end in the numeric UTC offset, not in a
  // zone-less local time.
  const QByteArray record =
      (now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
       line + QLatin1Char('\n'))
          .toUtf8();
  if (!EnsureOpen()) return;
  struct stat st {};
  // Rotation needs a non-empty file, so a record larger than the limit is still written to a fresh
  // file. With the 1 MiB default, a 1048500-byte file and a 100-byte record rotate first, since
  // the total 1048600 is over 1048576.
  if (fstat(m_fd, &st) == 0 && st.st_size > 0 && st.st_size + record.size() > m_nRotateBytes) {
    close(m_fd);
    m_fd = -1;
    const QByteArray from = QFile::encodeName(m_strPath);
    // Any earlier ".1" file is replaced. If the rename fails, EnsureOpen reopens the same path and
    // the record is appended there.
    rename(from.constData(), (from + ".1").constData());
    if (!EnsureOpen()) return;
  }
  const char* data = record.constData();
  ssize_t left = record.size();
  while (left > 0) {
    const ssize_t n = write(m_fd, data, static_cast<size_t>(left));
    // An interrupted write is retried. A short write moves data forward and loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk: say so, rather than cut the log off without a word.
      GiveUp(QStringLiteral("a line could not be written (%1); no more lines go to it")
                 .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC))));
      return;
    }
    data += n;
    left -= n;
  }
}
