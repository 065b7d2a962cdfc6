#pragma once
// Standard output and error of the command line, shared by every port. On a
// terminal a block of live lines (one per port) stays at the bottom: a line
// printed meanwhile appears above it and the block is drawn again below.

#include <QString>
#include <QStringList>

#include <cstdio>
#include <mutex>
#include <vector>

namespace cli {

class Console {
 public:
  Console(std::FILE* out, std::FILE* err, bool live);

  // Any thread.
  void Line(const QString& text);
  void ErrorLine(const QString& text);
  // Replaces the live block (live consoles only).
  void SetLive(const QStringList& lines);
  // The block stays as last drawn and is never drawn again.
  void StopLive();
  // The terminal's width, or 80 when the output is no terminal.
  int Columns() const;

 private:
  void EraseLive();  // with m_mutex held
  void DrawLive();   // with m_mutex held

  std::mutex m_mutex;
  std::FILE* const m_out;
  std::FILE* const m_err;
  bool m_live;
  QStringList m_block;
  std::vector<int> m_drawnLengths;  // characters of each line of the block on screen
};

}  // namespace cli
