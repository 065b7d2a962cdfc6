#pragma once
// A test bench for morvex-cli: a folder with the images, the settings and state
// folders (never the user's), the record, board twins and silent lines.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "tests/e2e/Twin.h"

class StationBench {
 public:
  StationBench();

  QString Path(const QString& name) const { return m_dir.filePath(name); }
  // Writes name with size pseudo-random bytes (the same for the same seed).
  QString WriteImage(const QString& name, int size, unsigned seed);
  // 8 KiB main and 4 KiB OGM image, names that pass the tag check.
  QString MainImage() const { return m_main; }
  QString OgmImage() const { return m_ogm; }
  QString RecordFile() const { return Path(QStringLiteral("boards.sqlite")); }
  // XDG_CONFIG_HOME and XDG_STATE_HOME inside the bench.
  QStringList Env() const;
  // Writes the window's settings file with a Ports section.
  void WritePorts(const QStringList& lines);

  // A twin that programs `boards` boards and verifies both images (wire pace,
  // no flash wait), with extra options such as faults; its link is the port.
  Twin& StartTwin(int boards, const QStringList& extra = {});
  // The same in a folder of the bench: a twin started where an earlier one was
  // takes over its link, as an adapter plugged in again.
  Twin& StartTwinIn(const QString& folder, int boards, const QStringList& extra = {});

 private:
  QTemporaryDir m_dir;
  QString m_main;
  QString m_ogm;
  std::vector<std::unique_ptr<Twin>> m_twins;
};

// A pseudo-terminal nobody answers on: a port where no board ever appears.
class SilentLine {
 public:
  SilentLine();
  ~SilentLine();
  SilentLine(const SilentLine&) = delete;
  SilentLine& operator=(const SilentLine&) = delete;

  QString Port() const { return m_slave; }
  // The bytes the host has sent so far.
  QByteArray Received();

 private:
  int m_master = -1;
  QString m_slave;
};

// The XOR of the little-endian words of the image, zero-padded: its checksum.
uint32_t ImageChecksum(const QByteArray& image);
