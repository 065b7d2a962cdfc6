#include "app/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>

namespace {
// Rounds a * b / c to the nearest integer, as the template conversion does.
int MulDiv(int a, int b, int c) { return (a * b + (a >= 0 ? c / 2 : -c / 2)) / c; }
}  // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average is taken over the Latin letters, rounded up, the way the units of
  // a template were defined; the font's own average width is often narrower.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const int total = metrics.horizontalAdvance(kLetters);
  m_nCharWidth = std::max(1, (total / 26 + 1) / 2);
  m_nCharHeight = std::max(1, metrics.height());
}

int CDialogUnits::X(int units) const { return MulDiv(units, m_nCharWidth, 4); }
int CDialogUnits::Y(int units) const { return MulDiv(units, m_nCharHeight, 8); }

QRect CDialogUnits::Rect(int x, int y, int width, int height) const {
  const int left = X(x);
  const int top = Y(y);
  return {left, top, X(x + width) - left, Y(y + height) - top};
}

QFont DialogFont(int pointSize) {
  QFont font = QApplication::font();
  font.setPointSize(pointSize);
  return font;
}

// The resources live in a static library: nothing registers them until asked.
void InitMorvexResources() {
  static const bool once = [] {
    Q_INIT_RESOURCE(morvex);
    return true;
  }();
  (void)once;
}

QLabel* PlacePicture(QWidget* parent, const CDialogUnits& du, const QString& resource, int x, int y) {
  InitMorvexResources();
  auto* label = new QLabel(parent);
  label->setPixmap(QPixmap(resource));
  label->move(du.X(x), du.Y(y));
  label->adjustSize();
  return label;
}
