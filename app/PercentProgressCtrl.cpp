#include "app/PercentProgressCtrl.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

CPercentProgressCtrl::CPercentProgressCtrl(QWidget* parent) : QWidget(parent) {
  // Inverse video until the dialog sets its own colours.
  m_crFill = palette().color(QPalette::Highlight);
  m_crEmpty = palette().color(QPalette::Base);
  m_crLabelOnEmpty = m_crFill;
  m_crLabelOnFill = m_crEmpty;
  // Every pixel is painted here; nothing needs to be erased first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

double CPercentProgressCtrl::Fraction() const {
  return static_cast<double>(m_nPosition - m_nLower) / static_cast<double>(m_nUpper - m_nLower);
}

int CPercentProgressCtrl::SetPos(int position) {
  if (!testAttribute(Qt::WA_WState_Created)) return -1;
  const int previous = m_nPosition;
  m_nPosition = position;
  if (m_nLower >= m_nUpper) return previous;
  const int fillWidth = static_cast<int>(ClientRect().width() * Fraction());
  if (fillWidth != m_nFillWidth) {
    m_nFillWidth = fillWidth;
    repaint();
  }
  return previous;
}

void CPercentProgressCtrl::SetRange(int lower, int upper) {
  m_nLower = lower;
  m_nUpper = upper;
}

void CPercentProgressCtrl::SetShowText(bool on) {
  if (testAttribute(Qt::WA_WState_Created) && m_bLabelOn != static_cast<int>(on)) update();
  m_bLabelOn = on ? 1 : 0;
}

int CPercentProgressCtrl::SetStep(int step) {
  const int previous = m_nStep;
  m_nStep = step;
  return previous;
}

void CPercentProgressCtrl::SetWindowText(const QString& text) {
  if (text != m_strLabel) {
    m_strLabel = text;
    update();
  }
}

void CPercentProgressCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_nFillWidth = -1;
}

void CPercentProgressCtrl::Compose(QPainter& painter) const {
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));

  const QRect r = ClientRect();
  const double f = Fraction();
  const int edge = r.left() + static_cast<int>(r.width() * f);
  // Beyond the range the fill is cut at the client edges; below it there is none.
  const QRect filled(QPoint(r.left(), r.top()), QPoint(std::min(edge, r.right() + 1) - 1, r.bottom()));
  const QRect empty(QPoint(std::max(edge, r.left()), r.top()), r.bottomRight());
  if (filled.isValid()) painter.fillRect(filled, m_crFill);
  if (empty.isValid()) painter.fillRect(empty, m_crEmpty);
  if (!m_bLabelOn) return;

  const QString text = !m_strLabel.isEmpty()
                           ? m_strLabel
                           : QString::asprintf("%d%%", static_cast<int>(f * 100.0));
  painter.setFont(font());
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  if (filled.isValid()) {
    painter.setClipRect(filled);
    painter.setPen(m_crLabelOnFill);
    painter.drawText(r, flags, text);
  }
  if (empty.isValid()) {
    painter.setClipRect(empty);
    painter.setPen(m_crLabelOnEmpty);
    painter.drawText(r, flags, text);
  }
}

void CPercentProgressCtrl::paintEvent(QPaintEvent* event) {
  if (m_nLower >= m_nUpper) return;
  ++m_nPaintCount;
  const QRect area = event->rect();
  const qreal ratio = devicePixelRatioF();
  QImage picture(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(ratio);
  // A new image holds whatever memory it got. At a fractional or doubled scale
  // the one-pixel frame and the fills leave device pixels between them; they take
  // the frame's colour, so the frame is as thick as one pixel at that scale.
  picture.fill(palette().color(QPalette::Dark));
  {
    QPainter offscreen(&picture);
    offscreen.translate(-area.topLeft());
    Compose(offscreen);
  }
  QPainter onscreen(this);
  onscreen.drawImage(area.topLeft(), picture);
}
