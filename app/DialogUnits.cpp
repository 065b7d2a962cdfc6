#include "app/DialogUnits.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>

namespace {
// Rounds a * b / c to the nearest integer, as the template conversion does.
int MulDiv(int a, int b, int c) { return (a * b + (a >= 0 ? c / 2 : -c / 2)) / c; }

constexpr qreal kSmallestPointSize = 6;
constexpr qreal kPointStep = 0.5;
// A line edit's size hint keeps a pixel free above and below its text, which the
// text does not need.
constexpr int kLineEditSpareRows = 2;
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

QFont DialogFont(qreal pointSize) {
  QFont font = QApplication::font();
  font.setPointSizeF(pointSize);
  return font;
}

qreal FittingPointSize(qreal nominal, QSize templateUnits, const QScreen* screen) {
  if (screen == nullptr) return nominal;
  const QSize space = screen->availableGeometry().size() - kFrameAllowance;
  qreal points = nominal;
  for (; points > kSmallestPointSize; points -= kPointStep) {
    const CDialogUnits du(DialogFont(points));
    const QSize size = du.Size(templateUnits.width(), templateUnits.height());
    if (size.width() <= space.width() && size.height() <= space.height()) break;
  }
  return std::max(points, kSmallestPointSize);
}

void GrowToShowText(QWidget* widget) {
  const int width = std::max(widget->width(), widget->sizeHint().width());
  int height = widget->height();
  const bool radio = qobject_cast<QRadioButton*>(widget) != nullptr;
  if (radio || qobject_cast<QCheckBox*>(widget) != nullptr) {
    const int indicator = widget->style()->pixelMetric(
        radio ? QStyle::PM_ExclusiveIndicatorHeight : QStyle::PM_IndicatorHeight, nullptr, widget);
    height = std::max({height, indicator, QFontMetrics(widget->font()).height()});
  } else if (qobject_cast<QLineEdit*>(widget) != nullptr) {
    height = std::max(height, widget->sizeHint().height() - kLineEditSpareRows);
  }
  const QRect r = widget->geometry();
  widget->setGeometry(r.x(), r.y() - (height - r.height()) / 2, width, height);
}

QPoint CentredFramePosition(QSize windowSize, const QScreen* screen) {
  if (screen == nullptr) return {};
  const QRect space = screen->availableGeometry();
  const QSize framed = windowSize + kFrameAllowance;
  return {space.x() + std::max(0, (space.width() - framed.width()) / 2),
          space.y() + std::max(0, (space.height() - framed.height()) / 2)};
}

QStyle* TemplateStyle() {
  // Fusion is built into Qt, so it is always there; it lives as long as the application.
  static QPointer<QStyle> style;
  if (style.isNull()) {
    style = QStyleFactory::create(QStringLiteral("Fusion"));
    style->setParent(qApp);
  }
  return style;
}

// The resources live in a static library: nothing registers them until asked.
void InitMorvexResources() {
  static const bool once = [] {
    Q_INIT_RESOURCE(morvex);
    return true;
  }();
  (void)once;
}

QLabel* PlacePicture(QWidget* parent, const CDialogUnits& du, const QString& resource, int x, int y,
                     qreal scale) {
  InitMorvexResources();
  auto* label = new QLabel(parent);
  label->setStyle(TemplateStyle());
  QPixmap picture(resource);
  if (scale < 1.0)
    picture = picture.scaled(picture.size() * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  label->setPixmap(picture);
  label->move(du.X(x), du.Y(y));
  label->adjustSize();
  return label;
}
