#pragma once
// The fuzz build's stand-ins for the dialog's window side and for image files.
// Nothing is shown: every report is recorded, in order, for the harness to judge.

#include <QString>

#include <cstdint>
#include <vector>

namespace fuzz {

enum class Channel { Log, Warning, Title, ProgressText, ProgressPos, MessageBox };

struct Report {
  Channel channel;
  QString text;  // empty for ProgressPos
  int value = 0;  // ProgressPos only
};

// Window state the protocol code asks about, and everything it showed.
struct Screen {
  bool iconic = false;
  bool checkChecksumBox = false;
  bool sessionRunning = false;  // STOP reaches the session only while one runs
  bool stopPressed = false;
  bool settingsEnabled = false;
  bool startEnabled = false;
  bool detectionTimer = false;
  int finishRuns = 0;
  std::vector<Report> reports;

  void Reset(bool iconicWindow, bool checkChecksum) {
    *this = Screen();
    iconic = iconicWindow;
    checkChecksumBox = checkChecksum;
  }
};

Screen& TheScreen();

// What one Read of an image file gave.
struct ImageRead {
  bool failed = false;
  std::vector<uint8_t> bytes;
};

// In-memory image files, opened by the names "mem:0" (main) and "mem:1" (OGM).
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

// The loader image that the fuzz build sends: short, so that a fuzzed session
// reaches the flash sequence after a few acknowledgements.
const std::vector<uint8_t>& FuzzLoaderImage();

}  // namespace fuzz
