#pragma once
// The " Warning !!" box: one centred line, no buttons, no close box. It closes
// itself after two seconds; Enter or Escape close it sooner.

#include <QDialog>
#include <QString>

class QLabel;

class CWarningDlg : public QDialog {
 public:
  static constexpr int kLifetimeMs = 2000;

  explicit CWarningDlg(QWidget* owner = nullptr);

  void SetMessage(const QString& text);
  QString Message() const { return m_strMessage; }

 protected:
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString m_strMessage;
  QLabel* m_label = nullptr;
  int m_nTimerId = 0;
};
