#include "cli/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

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
  if (m_drawn == 0) return;
  // Up to the block's first line, then clear to the end of the screen.
  std::fprintf(m_out, "\x1b[%dA\r\x1b[J", m_drawn);
  m_drawn = 0;
}

void Console::DrawLive() {
  // A line longer than the terminal would wrap and throw the next erase off.
  const int width = Columns() - 1;
  for (const QString& line : m_block) {
    std::fputs(line.left(width).toUtf8().constData(), m_out);
    std::fputc('\n', m_out);
  }
  m_drawn = static_cast<int>(m_block.size());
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
