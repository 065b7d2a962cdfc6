// Run control of the main dialog: mode and option handlers, the switch of the
// setting controls, START, STOP and EXIT.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/DownloadDlg.h"
#include "app/UiDispatcher.h"

void CDownloadDlg::DisableSettings() {
  m_ui->Run([this] {
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_radBoth, m_radMain, m_radOgm, m_cmbPort, m_cmbBaud, m_btnOpenMain, m_btnOpenOgm,
             m_chkCheckChecksum, m_chkContinuous, m_chkCheckFileName})
      w->setEnabled(false);
  });
}

void CDownloadDlg::EnableSettings() {
  m_ui->Run([this] {
    for (QWidget* w : {m_radBoth, m_radMain, m_radOgm}) w->setEnabled(true);
    m_cmbPort->setEnabled(true);
    m_cmbBaud->setEnabled(true);
    if (m_nMode >= 0 && m_nMode <= 2) {
      m_btnOpenMain->setEnabled(m_nMode != 2);
      m_btnOpenOgm->setEnabled(m_nMode != 1);
    }
    for (QCheckBox* box : {m_chkCheckChecksum, m_chkContinuous, m_chkCheckFileName})
      box->setEnabled(true);
  });
}

void CDownloadDlg::SelectMode(int mode) {
  if (QAbstractButton* radio = m_grpMode->button(mode)) radio->setChecked(true);
}

void CDownloadDlg::OnSelectBoth() {
  m_nMode = 0;
  m_editMainPath->setText(m_strMainPath);
  m_editOgmPath->setText(m_strOgmPath);
  m_btnOpenMain->setEnabled(true);
  m_btnOpenOgm->setEnabled(true);
  SelectMode(m_nMode);
}

void CDownloadDlg::OnSelectMain() {
  m_nMode = 1;
  m_editMainPath->setText(m_strMainPath);
  m_editOgmPath->clear();
  m_btnOpenMain->setEnabled(true);
  m_btnOpenOgm->setEnabled(false);
  SelectMode(m_nMode);
}

void CDownloadDlg::OnSelectOgm() {
  m_nMode = 2;
  m_editMainPath->clear();
  m_editOgmPath->setText(m_strOgmPath);
  m_btnOpenMain->setEnabled(false);
  m_btnOpenOgm->setEnabled(true);
  SelectMode(m_nMode);
}

void CDownloadDlg::OnContinuous() {
  if (m_chkContinuous->isChecked()) {
    m_bContinuous = 1;
    DisableSettings();
  } else {
    m_bContinuous = 0;
    EnableSettings();
  }
  // Only the box itself stays usable while it locks the others.
  m_chkContinuous->setEnabled(true);
}

void CDownloadDlg::ValidateAndStart() {
  DisableSettings();
  m_bMainSelected = (m_nMode == 0 || m_nMode == 1) ? 1 : 0;
  m_bOgmSelected = (m_nMode == 0 || m_nMode == 2) ? 1 : 0;
  const QString error = SelectionError();
  if (!error.isEmpty()) {
    ShowWarning(error);
    EnableSettings();
    return;
  }
  m_nPort = m_cmbPort->currentIndex() + 1;
  m_nBaudRate = 115200;
  m_nByteSize = 8;
  m_nParity = 0;
  m_nStopBits = 0;
  m_btnStart->setEnabled(false);
  m_btnStop->setEnabled(true);
  m_btnExit->setEnabled(true);
  ResetRunState();
  OpenImageFiles();
}

void CDownloadDlg::OnStop() {
  // Without a session nothing may touch the port after STOP: the polling ends
  // here. A running session owns the port until it has seen the request.
  const bool session = IsDownloadThreadRunning();
  FinishRun();
  if (!session) {
    KillDetectionTimer();
    if (m_serial.m_bOpen) m_serial.Close();
  } else {
    // START stays off until the session has seen the request and ended (its
    // terminated report enables it): a new run must not clear the request or
    // reopen the files and the port under a session that is still running.
    m_btnStart->setEnabled(false);
  }
}

void CDownloadDlg::OnExit() {
  if (isVisible()) setWindowTitle(QString::fromLatin1(kFixedTitle));
  m_bStopRequest = 1;
  QDialog::reject();
}

void CDownloadDlg::EnableStart() {
  m_ui->Run([this] { m_btnStart->setEnabled(true); });
}

bool CDownloadDlg::IsCheckChecksumChecked() {
  return m_ui->Run([this] { return m_chkCheckChecksum->isChecked(); });
}
