// The channels through which everything reaches the user: status list (and the
// session log file), warning box, title, progress bar, message box. Each may be
// called from the engine's thread; it then runs on the UI thread and has
// completed when it returns.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "app/CaptionColours.h"
#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"
#include "session/SessionLog.h"
#include "app/UiDispatcher.h"
#include "app/WarningDlg.h"

namespace {
constexpr int kMaxStatusLines = 100;
}  // namespace

void CDownloadDlg::LogStatus(const QString& text) {
  m_ui->Run([this, &text] {
    const int n = m_listStatus->count();
    if (n >= kMaxStatusLines) delete m_listStatus->takeItem(n - 1);
    m_listStatus->insertItem(0, text);
    m_log->Append(text);
  });
}

void CDownloadDlg::LogNote(const QString& text) {
  m_ui->Run([this, &text] { m_log->Append(text); });
}

void CDownloadDlg::ShowWarning(const QString& text) {
  m_ui->Run([this, &text] {
    // The box closes by itself; the log file keeps what it said.
    m_log->AppendWarning(text);
    // A closed window shows no more warnings.
    if (m_bClosing) return;
    CWarningDlg warning(this);
    warning.SetMessage(text);
    CWarningDlg* outer = std::exchange(m_pWarning, &warning);
    warning.exec();
    m_pWarning = outer;
  });
}

void CDownloadDlg::ResetProgress() {
  m_ui->Run([this] {
    if (m_bClosing) return;
    setWindowTitle(QString::fromLatin1(kFixedTitle));
    m_progress->SetShowText(false);
    m_progress->SetEmptyColor(palette().color(QPalette::Button));
    const CaptionColours caption =
        ChooseCaptionColours(m_progress->palette(), m_progress->GetFillColor(), m_progress->GetEmptyColor());
    m_progress->SetLabelColorOnFill(caption.onFill);
    m_progress->SetLabelColorOnEmpty(caption.onEmpty);
    m_progress->SetRange(0, 100);
    m_progress->SetPos(0);
  });
}

void CDownloadDlg::ForgetImage(bool ogm) {
  m_ui->Run([this, ogm] {
    (ogm ? m_strOgmPath : m_strMainPath).clear();
    (ogm ? m_strOgmName : m_strMainName).clear();
    (ogm ? m_editOgmPath : m_editMainPath)->clear();
  });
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
