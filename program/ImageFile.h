#pragma once
// An image file opened read-only in binary mode, other programs free to read and
// write it meanwhile. Owned and used by one download engine on its thread. The
// members are virtual so that a test can put an image in memory behind them.

#include <QString>

#include <cstdint>

class CImageFile {
 public:
  CImageFile() = default;
  virtual ~CImageFile();
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;

  // Opens path for reading; closes an earlier file first. Sets LastError() on failure.
  virtual bool Open(const QString& path);
  virtual bool IsOpen() const;
  virtual void Close();
  // Length in bytes at the time of the call (0 when closed).
  virtual uint32_t Length() const;
  // Reads up to count bytes from the current position: count read, 0 at the end,
  // -1 on a read error or when the file is closed.
  virtual int Read(void* buffer, int count);
  virtual bool SeekToStart();
  QString LastError() const { return m_strLastError; }

 private:
  int m_fd = -1;
  QString m_strLastError;
};
