/*
 * A fixed-size modal warning box with one centred label and no buttons. It rejects itself when the
 * timer started at its first showing fires, or when Enter or Escape is pressed.
 */
#include "app/WarningDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTimerEvent>

#include "app/DialogUnits.h"

CWarningDlg::CWarningDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral(" Warning !!"));
  setStyle(TemplateStyle());
  setFont(DialogFont(10));
  const CDialogUnits du(font());
  setFixedSize(du.Size(125, 22));
  m_label = new QLabel(this);
  m_label->setStyle(TemplateStyle());
  m_label->setObjectName(QStringLiteral("1013"));
  m_label->setAlignment(Qt::AlignCenter);
  m_label->setGeometry(du.Rect(7, 7, 111, 8));
  setModal(true);
}

void CWarningDlg::SetMessage(const QString& text) {
  m_strMessage = text;
  m_label->setText(text);
}

void CWarningDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The timer starts only once, so showing the box again does not extend its lifetime.
  if (m_nTimerId == 0) m_nTimerId = startTimer(kLifetimeMs, Qt::PreciseTimer);
}

void CWarningDlg::timerEvent(QTimerEvent* event) {
  // Other timers go to the base class.
  if (event->timerId() != m_nTimerId) return QDialog::timerEvent(event);
  // The timer is killed before the reject so it cannot fire a second time.
  killTimer(m_nTimerId);
  m_nTimerId = 0;
  reject();
}

void CWarningDlg::keyPressEvent(QKeyEvent* event) {
  // With no buttons there is no default button for Enter; it closes like Escape.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return reject();
  QDialog::keyPressEvent(event);
}
