/*
 * Paints an etched frame whose top edge sits at half the font height, then, when a title is set,
 * blanks a strip of that edge and writes the title centred in it.
 */
#include "app/GroupFrame.h"

#include <QPainter>

CGroupFrame::CGroupFrame(const QString& title, QWidget* parent) : QWidget(parent), m_strTitle(title) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CGroupFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  // With a font height of 16 pixels the top line lies at y = 8, through the middle of a title
  // drawn from y = 0.
  const int lineY = metrics.height() / 2;
  const QRect frame = rect().adjusted(0, lineY, -1, -1);
  // Etched: a dark line with a light one just below and right of it.
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(frame.translated(1, 1).adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  if (m_strTitle.isEmpty()) return;
  const int indent = metrics.averageCharWidth() * 3 / 2;
  const QRect titleRect(indent, 0, metrics.horizontalAdvance(m_strTitle) + 4, metrics.height());
  painter.fillRect(titleRect, palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(titleRect, Qt::AlignCenter, m_strTitle);
}
