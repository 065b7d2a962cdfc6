#pragma once
// Image files kept in memory for the fuzz build, opened by the names "mem:0"
// (main) and "mem:1" (OGM). Every read is recorded for the rules to check what
// the host sent against what its file gave.

#include <QString>

#include <cstdint>
#include <vector>

#include "program/ImageFile.h"

namespace fuzz {

// What one Read of an image file gave.
struct ImageRead {
  bool failed = false;
  std::vector<uint8_t> bytes;
};

struct ImageData {
  std::vector<uint8_t> bytes;
  uint32_t length = 0;     // what Length() reports; more than the bytes for a truncated file
  int readFailsAt = 0;     // the n-th Read fails (1-based; 0 never)
  // Position and read count of the open file.
  size_t position = 0;
  std::vector<ImageRead> reads;  // every Read, in order
};

inline constexpr int kMainImage = 0;
inline constexpr int kOgmImage = 1;
ImageData& Image(int which);
QString ImageName(int which);

class CMemoryImageFile : public CImageFile {
 public:
  bool Open(const QString& path) override;
  bool IsOpen() const override;
  void Close() override;
  uint32_t Length() const override;
  int Read(void* buffer, int count) override;
  bool SeekToStart() override;

 private:
  int m_which = -1;  // the open image, or -1
};

}  // namespace fuzz
