/*
 * Builds a throwaway station for the command-line tests: a temporary folder with seeded
 * pseudo-random images, config and state folders, a settings file, and twins that the bench owns.
 * Twins get the bench's default options first, then the caller's extra options appended after
 * them. SilentLine gives a non-blocking pseudo-terminal whose slave path serves as a port.
 */
#include "tests/cli/StationBench.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>

// Env points the XDG variables at these folders, so they are made first.
StationBench::StationBench() {
  QDir(m_dir.path()).mkpath(QStringLiteral("config"));
  QDir(m_dir.path()).mkpath(QStringLiteral("state"));
  m_main = WriteImage(QStringLiteral("stationK47.axf"), 8 * 1024, 1);
  m_ogm = WriteImage(QStringLiteral("stationK47.ogm"), 4 * 1024, 2);
}

// Each byte is the low eight bits of one mt19937 draw, so a given seed always gives the same
// bytes. If the file cannot be opened, nothing is written, but its path is still returned.
QString StationBench::WriteImage(const QString& name, int size, unsigned seed) {
  std::mt19937 random(seed);
  QByteArray bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  QFile file(Path(name));
  if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  return file.fileName();
}

QStringList StationBench::Env() const {
  return {QStringLiteral("XDG_CONFIG_HOME=") + Path(QStringLiteral("config")),
          QStringLiteral("XDG_STATE_HOME=") + Path(QStringLiteral("state"))};
}

void StationBench::WritePorts(const QStringList& lines) {
  QFile file(Path(QStringLiteral("config/morvex.INI")));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write("[Ports]\n");
  for (const QString& line : lines) file.write((line + QLatin1Char('\n')).toUtf8());
}

// Folders are numbered from the twin count: the first twin goes in twin1, the next in twin2.
Twin& StationBench::StartTwin(int boards, const QStringList& extra) {
  return StartTwinIn(QStringLiteral("twin%1").arg(m_twins.size() + 1), boards, extra);
}

Twin& StationBench::StartTwinIn(const QString& folder, int boards, const QStringList& extra) {
  const QString dir = Path(folder);
  QDir().mkpath(dir);
  QStringList args = {QStringLiteral("--boards"), QString::number(boards), QStringLiteral("--pace"),
                      QStringLiteral("on"), QStringLiteral("--flash-timing"), QStringLiteral("zero"),
                      QStringLiteral("--verify-main"), m_main, QStringLiteral("--verify-ogm"), m_ogm};
  args += extra;
  // Each twin sits behind a unique_ptr, so returned references stay valid as the vector grows.
  m_twins.push_back(std::make_unique<Twin>(dir, args));
  return *m_twins.back();
}

// If any step fails, m_slave stays empty.
SilentLine::SilentLine() {
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
  m_slave = QString::fromLocal8Bit(ptsname(m_master));
  fcntl(m_master, F_SETFL, O_NONBLOCK);
}

SilentLine::~SilentLine() {
  if (m_master >= 0) close(m_master);
}

QByteArray SilentLine::Received() {
  QByteArray bytes;
  char buffer[256];
  ssize_t n;
  // EIO once no slave is open: nothing more to read.
  while ((n = read(m_master, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  return bytes;
}

// For example, bytes 01 02 03 04 05 give the words 0x04030201 and 0x00000005, which XOR to
// 0x04030204.
uint32_t ImageChecksum(const QByteArray& image) {
  uint32_t sum = 0;
  for (qsizetype i = 0; i < image.size(); i += 4) {
    uint32_t word = 0;
    for (int b = 0; b < 4 && i + b < image.size(); ++b)
      word |= uint32_t{static_cast<uint8_t>(image[i + b])} << (8 * b);
    sum ^= word;
  }
  return sum;
}
