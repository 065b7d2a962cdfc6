#pragma once
// Progress bar that paints itself: a filled part, an empty part and a centred
// one-line text (its caption, or the percentage) drawn in two colours split
// exactly at the edge of the filled part. Every picture is composed off-screen
// and copied in one piece, so the bar does not flicker while a session moves it.
// UI thread only; the dialog marshals calls from the download thread.

#include <QColor>
#include <QString>
#include <QWidget>

class CPercentProgressCtrl : public QWidget {
 public:
  explicit CPercentProgressCtrl(QWidget* parent = nullptr);

  // Stores the position and repaints at once when the filled width changes;
  // returns the previous position, or -1 (nothing changed) before the window exists.
  int SetPos(int position);
  int GetPos() const { return m_nPosition; }
  void SetRange(int lower, int upper);
  void SetShowText(bool on);
  bool GetShowText() const { return m_bLabelOn != 0; }
  int GetLower() const { return m_nLower; }
  int GetUpper() const { return m_nUpper; }
  void SetFillColor(QColor colour) { m_crFill = colour; }
  void SetEmptyColor(QColor colour) { m_crEmpty = colour; }
  void SetLabelColorOnEmpty(QColor colour) { m_crLabelOnEmpty = colour; }
  void SetLabelColorOnFill(QColor colour) { m_crLabelOnFill = colour; }
  QColor GetFillColor() const { return m_crFill; }
  QColor GetEmptyColor() const { return m_crEmpty; }
  QColor GetLabelColorOnEmpty() const { return m_crLabelOnEmpty; }
  QColor GetLabelColorOnFill() const { return m_crLabelOnFill; }
  int StepIt() { return SetPos(m_nPosition + m_nStep); }
  int OffsetPos(int offset) { return SetPos(m_nPosition + offset); }
  int SetStep(int step);

  // The control's window text is its caption: drawn instead of the percentage
  // while it is not empty.
  void SetWindowText(const QString& text);
  QString WindowText() const { return m_strLabel; }

  // Area inside the one-pixel border that the bar and its text fill.
  QRect ClientRect() const { return rect().adjusted(1, 1, -1, -1); }
  // Number of pictures painted so far.
  int PaintCount() const { return m_nPaintCount; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double Fraction() const;
  void Compose(QPainter& painter) const;

  int m_nPosition = 0;
  int m_nStep = 1;
  int m_nUpper = 100;
  int m_nLower = 0;
  QString m_strLabel;
  int m_bLabelOn = 1;
  int m_nFillWidth = -1;
  QColor m_crFill;
  QColor m_crEmpty;
  QColor m_crLabelOnEmpty;
  QColor m_crLabelOnFill;
  int m_nPaintCount = 0;
};
