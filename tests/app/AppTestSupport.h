#pragma once
// Shared ground for the dialog's tests: private settings and state directories,
// a dialog on screen, and a watcher that records every warning box and closes it
// with Escape unless a test wants to see it close by itself.

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class CDownloadDlg;
class CWarningDlg;

class CWarningWatcher : public QObject {
 public:
  explicit CWarningWatcher(bool closeAtOnce = true);
  ~CWarningWatcher() override;

  QStringList Messages() const { return m_messages; }
  bool eventFilter(QObject* watched, QEvent* event) override;

  // Called on the UI thread when a warning appears (after recording it).
  std::function<void(CWarningDlg*)> m_onShown;

 private:
  bool m_bCloseAtOnce;
  QStringList m_messages;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QString Dir() const { return m_dir.path(); }
  QString IniPath() const;
  QString LogPath() const;
  // Writes the settings file; every port is mapped to a path that cannot open.
  void WriteIni(const QByteArray& rodidod, const QByteArray& extra = {});
  QByteArray ReadIni() const;
  // A file of the given size (sparse) under the test directory.
  QString MakeFile(const QString& relativePath, qint64 size = 16);

  // The dialog as the program shows it.
  CDownloadDlg& Open();
  // Closes it as the window's close box does and destroys it.
  void Destroy();

  QTemporaryDir m_dir;
  std::unique_ptr<CDownloadDlg> m_dlg;
};

// Ports that never open, so a detection tick cannot reach real hardware.
extern const char kDeadPorts[];
