// The channels through which everything reaches the user: status list (and the
// session log file), warning box, title, progress bar, message box. Each
// operation may be called from the download thread; it then runs on the UI
// thread and has completed when it returns.
#include <QCheckBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"
#include "app/SessionLog.h"
#include "app/UiDispatcher.h"
#include "app/WarningDlg.h"

namespace {
constexpr int kMaxStatusLines = 100;
const QColor kWhite(0xFF, 0xFF, 0xFF);
}  // namespace

void CDownloadDlg::LogStatus(QString text) {
  m_ui->Run([this, &text] {
    const int n = m_listStatus->count();
    if (n >= kMaxStatusLines) delete m_listStatus->takeItem(n - 1);
    m_listStatus->insertItem(0, text);
    m_log->Append(text);
  });
}

void CDownloadDlg::ShowWarning(QString text) {
  m_ui->Run([this, &text] {
    // A closed window shows no more warnings; the rest of the reset still happens.
    if (!m_bClosing) {
      CWarningDlg warning(this);
      warning.SetMessage(text);
      CWarningDlg* outer = std::exchange(m_pWarning, &warning);
      warning.exec();
      m_pWarning = outer;
    }
    if (m_fileMain.IsOpen()) m_fileMain.Close();
    if (m_fileOgm.IsOpen()) m_fileOgm.Close();
    ResetRunState();
  });
}

void CDownloadDlg::ResetRunState() {
  m_ui->Run([this] {
    m_bPortOpen = 0;
    m_bTargetDetected = 0;
    m_nLoader = 0;
    m_nOpenImages = 0;
    m_nMainLength = 0;
    if (m_bClosing) return;
    m_bStopRequest = 0;
    setWindowTitle(QString::fromLatin1(kFixedTitle));
    m_nProgress = 0;
    m_progress->SetShowText(false);
    m_progress->SetEmptyColor(palette().color(QPalette::Button));
    m_progress->SetLabelColorOnFill(kWhite);
    m_progress->SetLabelColorOnEmpty(kWhite);
    m_progress->SetRange(0, 100);
    m_progress->SetPos(m_nProgress);
  });
}

void CDownloadDlg::FinishRun() {
  m_ui->Run([this] {
    if (isVisible()) {
      EnableSettings();
      m_btnStart->setEnabled(true);
      m_btnStop->setEnabled(false);
      m_btnExit->setEnabled(true);
      setWindowTitle(QString::fromLatin1(kFixedTitle));
    }
    ResetRunState();
    // Set after the reset, so that a session still running sees it.
    m_bStopRequest = 1;
  });
}

void CDownloadDlg::ReportTerminated() {
  LogStatus(QStringLiteral("Downloading Terminated"));
  LogStatus(QString(41, QLatin1Char('*')));
  FinishRun();
}

void CDownloadDlg::SetTitle(const QString& title) {
  m_ui->Run([this, &title] { setWindowTitle(title); });
}

bool CDownloadDlg::IsIconic() {
  return m_ui->Run([this] { return isMinimized(); });
}

void CDownloadDlg::SetProgressText(const QString& text) {
  m_ui->Run([this, &text] { m_progress->SetWindowText(text); });
}

void CDownloadDlg::SetProgressShowText(bool on) {
  m_ui->Run([this, on] { m_progress->SetShowText(on); });
}

void CDownloadDlg::SetProgressPos(int pos) {
  m_ui->Run([this, pos] { m_progress->SetPos(pos); });
}

void CDownloadDlg::MessageBox(const QString& text) {
  m_ui->Run([this, &text] {
    if (m_bClosing) return;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Morvex"), text, QMessageBox::Ok, this);
    box.exec();
  });
}
