/*
 * Test scaffolding for the download dialog. CWarningWatcher filters the events of the whole
 * application: when a CWarningDlg is shown it records the message, calls m_onShown and, unless
 * told otherwise, posts an Escape to close it. DialogTest points the configuration and state
 * directories into its temporary directory before it writes a settings file whose ports cannot
 * open, then opens and destroys the dialog on a test's request.
 */
#include "AppTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>

#include <cstdlib>

#include "app/DownloadDlg.h"
#include "session/PrivateProfile.h"
#include "session/SessionLog.h"
#include "app/WarningDlg.h"

// Eight ports, COM1 to COM8, each mapped to a path that does not exist.
const char kDeadPorts[] =
    "[Ports]\nCOM1=/nonexistent/tty1\nCOM2=/nonexistent/tty2\nCOM3=/nonexistent/tty3\n"
    "COM4=/nonexistent/tty4\nCOM5=/nonexistent/tty5\nCOM6=/nonexistent/tty6\n"
    "COM7=/nonexistent/tty7\nCOM8=/nonexistent/tty8\n";

CWarningWatcher::CWarningWatcher(bool closeAtOnce) : m_bCloseAtOnce(closeAtOnce) {
  // An event filter on the application sees the Show event of every widget, including warnings the
  // dialog creates later.
  qApp->installEventFilter(this);
}

CWarningWatcher::~CWarningWatcher() { qApp->removeEventFilter(this); }

bool CWarningWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    if (auto* warning = dynamic_cast<CWarningDlg*>(watched)) {
      m_messages << warning->Message();
      if (m_onShown) m_onShown(warning);
      if (m_bCloseAtOnce) {
        // The Escape is posted from the event loop after the show has finished; with the warning
        // as the context object, the timer is dropped if the warning is destroyed first.
        QTimer::singleShot(0, warning, [warning] {
          QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(warning, &escape);
        });
      }
    }
  }
  // Returning false lets the Show event reach the warning as usual.
  return false;
}

void DialogTest::SetUp() {
  ASSERT_TRUE(m_dir.isValid());
  // Both variables are set before the first settings file is written, so nothing a test does
  // touches the user's own files.
  setenv("XDG_CONFIG_HOME", qPrintable(m_dir.path() + "/config"), 1);
  setenv("XDG_STATE_HOME", qPrintable(m_dir.path() + "/state"), 1);
  WriteIni({});
}

void DialogTest::TearDown() { Destroy(); }

QString DialogTest::IniPath() const { return SettingsFilePath(); }

QString DialogTest::LogPath() const { return CSessionLog::DefaultPath(); }

void DialogTest::WriteIni(const QByteArray& rodidod, const QByteArray& extra) {
  QDir().mkpath(QFileInfo(IniPath()).absolutePath());
  QFile file(IniPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QByteArray(kDeadPorts) + extra);
  // The Rodidod section comes after the ports and any extra text, and only when the test gives
  // one.
  if (!rodidod.isEmpty()) file.write("[Rodidod]\n" + rodidod);
}

QByteArray DialogTest::ReadIni() const {
  QFile file(IniPath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString DialogTest::MakeFile(const QString& relativePath, qint64 size) {
  const QString path = m_dir.path() + "/" + relativePath;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Resizing the empty file to the given size leaves it all zeros.
  EXPECT_TRUE(file.resize(size));
  return path;
}

CDownloadDlg& DialogTest::Open() {
  m_dlg = std::make_unique<CDownloadDlg>();
  m_dlg->show();
  return *m_dlg;
}

void DialogTest::Destroy() {
  if (!m_dlg) return;
  // The dialog is closed as its close box would close it, then destroyed.
  m_dlg->close();
  m_dlg.reset();
}
