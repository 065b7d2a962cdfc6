#pragma once
// An image file opened read-only in binary mode, other programs free to read and
// write it meanwhile. Safe to use from the download thread while the UI thread
// only calls Close() after that thread has finished or while it waits.

#include <QString>

#include <cstdint>

class CImageFile {
 public:
  CImageFile() = default;
  ~CImageFile();
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;

  // Opens path for reading; closes an earlier file first. Sets LastError() on failure.
  bool Open(const QString& path);
  bool IsOpen() const;
  void Close();
  // Length in bytes at the time of the call (0 when closed).
  uint32_t Length() const;
  // Reads up to count bytes from the current position: count read, 0 at the end,
  // -1 on a read error or when the file is closed.
  int Read(void* buffer, int count);
  bool SeekToStart();
  QString LastError() const { return m_strLastError; }

 private:
  int m_fd = -1;
  QString m_strLastError;
};
