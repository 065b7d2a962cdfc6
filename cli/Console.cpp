#include "cli/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace cli {

namespace {
constexpr int kDefaultColumns = 80;
}  // namespace

Console::Console(std::FILE* out, std::FILE* err, bool live) : m_out(out), m_err(err), m_live(live) {}

int Console::Columns() const {
  winsize size {};
  if (ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

void Console::EraseLive() {
  if (m_drawnLengths.empty()) return;
  // Up to the block's first line, then clear to the end of the screen. A
  // terminal made narrower since the last draw has wrapped each line onto as
  // many rows as the new width needs.
  const int columns = Columns();
  int rows = 0;
  for (const int length : m_drawnLengths) rows += std::max(1, (length + columns - 1) / columns);
  std::fprintf(m_out, "\x1b[%dA\r\x1b[J", rows);
  m_drawnLengths.clear();
}

void Console::DrawLive() {
  // A line longer than the terminal would wrap and throw the next erase off.
  const int width = Columns() - 1;
  for (const QString& line : m_block) {
    const QString shown = line.left(width);
    std::fputs(shown.toUtf8().constData(), m_out);
    std::fputc('\n', m_out);
    m_drawnLengths.push_back(static_cast<int>(shown.size()));
  }
  std::fflush(m_out);
}

void Console::Line(const QString& text) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (m_live) EraseLive();
  std::fputs(text.toUtf8().constData(), m_out);
  std::fputc('\n', m_out);
  if (m_live) DrawLive();
  std::fflush(m_out);
}

void Console::ErrorLine(const QString& text) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (m_live) {
    EraseLive();
    std::fflush(m_out);
  }
  std::fputs(text.toUtf8().constData(), m_err);
  std::fputc('\n', m_err);
  std::fflush(m_err);
  if (m_live) DrawLive();
}

void Console::SetLive(const QStringList& lines) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_live) return;
  EraseLive();
  m_block = lines;
  DrawLive();
}

void Console::StopLive() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_live = false;
}

}  // namespace cli
