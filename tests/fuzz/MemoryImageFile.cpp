/*
 * Two static ImageData slots back the image files. A CMemoryImageFile holds only the index of its
 * open slot, so every file open on the same name shares one position and one read log. Read copies
 * from the position, records each call, including failing ones, and fails on the readFailsAt-th
 * call.
 */
#include "tests/fuzz/MemoryImageFile.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

ImageData& Image(int which) {
  // The slots outlive each run; PrepareImage resets them.
  static ImageData images[2];
  return images[which];
}

QString ImageName(int which) { return QStringLiteral("mem:%1").arg(which); }

bool CMemoryImageFile::Open(const QString& path) {
  Close();
  for (int which : {kMainImage, kOgmImage}) {
    if (path == ImageName(which)) {
      m_which = which;
      // Opening rewinds the slot but keeps its read log.
      Image(which).position = 0;
      return true;
    }
  }
  return false;
}

bool CMemoryImageFile::IsOpen() const { return m_which >= 0; }

void CMemoryImageFile::Close() { m_which = -1; }

uint32_t CMemoryImageFile::Length() const { return m_which < 0 ? 0 : Image(m_which).length; }

int CMemoryImageFile::Read(void* buffer, int count) {
  if (m_which < 0 || count < 0) return -1;
  ImageData& image = Image(m_which);
  ImageRead& read = image.reads.emplace_back();
  // Calls are counted after each is recorded, and checksum reads count too, so readFailsAt 2 fails
  // the second call made on this slot.
  if (static_cast<int>(image.reads.size()) == image.readFailsAt) {
    read.failed = true;
    return -1;
  }
  // length may exceed the real bytes. Reads stop at the real bytes and then return 0.
  const size_t available = image.bytes.size() - std::min(image.position, image.bytes.size());
  const size_t n = std::min(available, static_cast<size_t>(count));
  read.bytes.assign(image.bytes.begin() + static_cast<std::ptrdiff_t>(image.position),
                    image.bytes.begin() + static_cast<std::ptrdiff_t>(image.position + n));
  if (n > 0) std::memcpy(buffer, read.bytes.data(), n);
  image.position += n;
  return static_cast<int>(n);
}

bool CMemoryImageFile::SeekToStart() {
  if (m_which < 0) return false;
  Image(m_which).position = 0;
  return true;
}

}  // namespace fuzz
