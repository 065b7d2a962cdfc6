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
  for (QWidget* w : std::initializer_list<QWidget*>{
           m_radBoth, m_radMain, m_radOgm, m_cmbPort, m_cmbBaud, m_btnOpenMain, m_btnOpenOgm,
           m_chkCheckChecksum, m_chkContinuous, m_chkCheckFileName})
    w->setEnabled(false);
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
  const bool focused = m_chkContinuous->hasFocus();
  if (m_chkContinuous->isChecked()) {
    m_bContinuous = 1;
    DisableSettings();
  } else {
    m_bContinuous = 0;
    EnableSettings();
  }
  // Only the box itself stays usable while it locks the others.
  m_chkContinuous->setEnabled(true);
  if (focused) m_chkContinuous->setFocus(Qt::OtherFocusReason);
}

RunChoices CDownloadDlg::CurrentChoices() const {
  RunChoices c;
  c.mode = m_nMode;
  c.mainSelected = m_bMainSelected;
  c.ogmSelected = m_bOgmSelected;
  c.mainPath = m_strMainPath;
  c.mainName = m_strMainName;
  c.ogmPath = m_strOgmPath;
  c.ogmName = m_strOgmName;
  c.checkChecksum = m_bCheckChecksum;
  c.continuous = m_bContinuous;
  c.checkFileName = m_bCheckFileName;
  c.port = m_nPort;
  c.baudRate = m_nBaudRate;
  c.byteSize = m_nByteSize;
  c.parity = m_nParity;
  c.stopBits = m_nStopBits;
  return c;
}

RunChoices CDownloadDlg::ChoicesForRestart(const RunChoices&) {
  // The selection and the session line stay as START fixed them; paths and
  // options are the user's again while the next board is awaited.
  return m_ui->Run([this] { return CurrentChoices(); });
}

void CDownloadDlg::ValidateAndStart() {
  if (IsRunActive()) return;
  DisableSettings();
  m_bMainSelected = (m_nMode == 0 || m_nMode == 1) ? 1 : 0;
  m_bOgmSelected = (m_nMode == 0 || m_nMode == 2) ? 1 : 0;
  const QString error = SelectionError();
  if (!error.isEmpty()) {
    ShowWarning(error);
    ResetProgress();
    EnableSettings();
    return;
  }
  m_nPort = m_cmbPort->currentIndex() + 1;
  m_nBaudRate = 115200;
  m_nByteSize = 8;
  m_nParity = 0;
  m_nStopBits = 0;
  m_bStartWanted = false;
  m_btnStart->setEnabled(false);
  m_btnStop->setEnabled(true);
  m_btnExit->setEnabled(true);
  ResetProgress();
  // The engine opens the images and polls for the target on its own thread.
  m_bRunIdle = false;
  if (!m_session->Start(CurrentChoices())) m_bRunIdle = true;  // no thread: waiting until STOP
  SettleFocus();
}

void CDownloadDlg::ShowIdleControls() {
  if (!isVisible()) return;
  EnableSettings();
  m_bStartWanted = true;
  UpdateStart();
  m_btnStop->setEnabled(false);
  m_btnExit->setEnabled(true);
  setWindowTitle(QString::fromLatin1(kFixedTitle));
}

void CDownloadDlg::ShowIdle() {
  m_ui->Run([this] { ShowIdleControls(); });
}

void CDownloadDlg::OnStop() {
  // The controls are idle at once. A wait for a target ends at once; a session
  // ends at its next stop point. START comes back once the run has ended, so
  // that a new run never starts under one still on its way out.
  ShowIdleControls();
  ResetProgress();
  m_session->RequestStop();
}

void CDownloadDlg::OnExit() {
  if (isVisible()) setWindowTitle(QString::fromLatin1(kFixedTitle));
  m_session->RequestStop();
  QDialog::reject();
}

void CDownloadDlg::EnableStart() {
  m_ui->Run([this] {
    m_bStartWanted = true;
    UpdateStart();
  });
}
