/*
 * Wraps one read-only POSIX descriptor held in m_fd, with -1 meaning closed; every member checks
 * that before using it. Open stores a descriptor only after it proved to be a non-directory, so a
 * failed open leaves the object closed. Length and Read ask the descriptor on each call, so a file
 * changed by another program shows its current size and bytes. Failures leave their text in
 * m_strLastError.
 */
#include "program/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

CImageFile::~CImageFile() { if (m_fd >= 0) close(m_fd); }

bool CImageFile::Open(const QString& path) {
  // Closing first means a failed open never leaves the earlier file open behind the object.
  Close();
  m_strLastError.clear();
  const QByteArray native = path.toLocal8Bit();
  if (native.isEmpty()) {
    m_strLastError = QStringLiteral("empty path");
    return false;
  }
  const int fd = open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    m_strLastError = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // open() happily opens a directory for reading; an image is a regular file.
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // When fstat itself failed, st is still zeroed, S_ISDIR is false and fstat's errno is
    // reported; for a directory EISDIR is reported.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    m_strLastError = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    return false;
  }
  m_fd = fd;
  return true;
}

bool CImageFile::IsOpen() const { return m_fd >= 0; }

void CImageFile::Close() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

uint32_t CImageFile::Length() const {
  struct stat st {};
  if (m_fd < 0 || fstat(m_fd, &st) != 0 || st.st_size < 0) return 0;
  // A file beyond 4 GiB reports the largest length, which no flash area can take.
  constexpr auto kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint64_t>(st.st_size) > kMax ? kMax : static_cast<uint32_t>(st.st_size);
}

int CImageFile::Read(void* buffer, int count) {
  if (m_fd < 0 || count < 0) return -1;
  for (;;) {
    // A read interrupted by a signal is retried; any other error returns -1 with its text saved.
    const ssize_t n = read(m_fd, buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) {
      m_strLastError = QString::fromLocal8Bit(std::strerror(errno));
      return -1;
    }
  }
}

// lseek returns the new offset, so success is exactly 0; a closed file gives false without a call.
bool CImageFile::SeekToStart() { return m_fd >= 0 && lseek(m_fd, 0, SEEK_SET) == 0; }
