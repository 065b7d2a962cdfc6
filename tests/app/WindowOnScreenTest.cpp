// The window as real desktops show it. CTest runs this program once per screen:
// a display scale (QT_SCALE_FACTOR), a logical DPI (an offscreen screen of
// 1366x768 at 96, 120 or 144 dpi). Within one run every style Qt offers here
// is tried in turn.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "AppTestSupport.h"
#include "app/DialogUnits.h"
#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"

namespace {

std::string Describe(const QWidget& w) {
  return (w.metaObject()->className() + std::string(" ") + w.objectName().toStdString() + " \"" +
          w.property("text").toString().toStdString() + "\" " + std::to_string(w.width()) + "x" +
          std::to_string(w.height()));
}

// The room a control's text needs, as the control's own style measures it.
void ExpectRoomForText(const QWidget& w) {
  const QSize hint = w.sizeHint();
  if (qobject_cast<const QComboBox*>(&w) != nullptr) {
    // The closed list shows its longest entry in full.
    EXPECT_GE(w.width(), hint.width()) << Describe(w) << " wants " << hint.width();
    EXPECT_GE(w.height(), hint.height()) << Describe(w) << " wants " << hint.height();
  } else if (qobject_cast<const QLineEdit*>(&w) != nullptr) {
    // A path is wider than any box; the box must show whole lines of text: its
    // hint less the one spare pixel it asks for above and below the text.
    EXPECT_GE(w.height(), hint.height() - 2) << Describe(w) << " wants " << hint.height();
  } else {
    // Check boxes and radio buttons: the label beside the indicator in full.
    const auto& button = static_cast<const QAbstractButton&>(w);
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const QRect label = w.style()->subElementRect(
        qobject_cast<const QRadioButton*>(&w) ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
        &option, &w);
    const QFontMetrics metrics(w.font());
    EXPECT_GE(label.width(), metrics.horizontalAdvance(button.text())) << Describe(w);
    EXPECT_GE(label.height(), metrics.height()) << Describe(w);
    const int indicator = w.style()->pixelMetric(
        qobject_cast<const QRadioButton*>(&w) ? QStyle::PM_ExclusiveIndicatorHeight : QStyle::PM_IndicatorHeight,
        &option, &w);
    EXPECT_GE(w.height(), indicator) << Describe(w);
  }
}

// A control grown to show its text must not cover its neighbours.
void ExpectNoControlsOverlap(const QWidget& window) {
  QList<const QWidget*> controls;
  for (const QWidget* w : window.findChildren<QWidget*>()) {
    if (w->window() != &window || !w->isVisible() || w->parentWidget() != &window) continue;
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QLineEdit*>(w) || qobject_cast<const QLabel*>(w))
      controls << w;
  }
  for (int i = 0; i < controls.size(); ++i)
    for (int j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << Describe(*controls[i]) << " covers " << Describe(*controls[j]);
}

class WindowOnScreen : public DialogTest {};

TEST_F(WindowOnScreen, EveryComboEditAndCheckBoxHasRoomForItsTextUnderEveryStyle) {
  const QString original = QApplication::style()->name();
  for (const QString& key : QStyleFactory::keys()) {
    SCOPED_TRACE(key.toStdString());
    QApplication::setStyle(key);
    CDownloadDlg& d = Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    int checked = 0;
    for (QWidget* w : d.findChildren<QWidget*>()) {
      const bool textControl = qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                               qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
      if (!textControl || w->window() != &d) continue;  // not a list's popup either
      ExpectRoomForText(*w);
      EXPECT_TRUE(d.rect().contains(w->geometry())) << Describe(*w) << " leaves the window";
      ++checked;
    }
    EXPECT_EQ(checked, 2 + 2 + 3 + 3);
    ExpectNoControlsOverlap(d);
    Destroy();
  }
  QApplication::setStyle(original);
}

TEST_F(WindowOnScreen, TheWindowFitsTheScreen) {
  CDownloadDlg& d = Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const QRect space = d.screen()->availableGeometry();
  // Room left for a window manager's title bar and borders, and the window
  // placed so that they are on the screen too.
  EXPECT_LE(d.width() + kFrameAllowance.width(), space.width());
  EXPECT_LE(d.height() + kFrameAllowance.height(), space.height());
  const QRect frame = d.frameGeometry();
  EXPECT_GE(frame.top(), space.top());
  EXPECT_GE(frame.left(), space.left());
  EXPECT_LE(frame.top() + d.height() + kFrameAllowance.height(), space.bottom() + 1);
  EXPECT_LE(frame.left() + d.width() + kFrameAllowance.width(), space.right() + 1);
  // A screen with room enough shows the window at its full template size.
  const CDialogUnits full(DialogFont(kDialogPointSize));
  const QSize fullSize = full.Size(kMainTemplateWidth, kMainTemplateHeight);
  if (fullSize.height() + kFrameAllowance.height() <= space.height()) {
    EXPECT_EQ(d.size(), fullSize);
  } else {
    EXPECT_LT(d.height(), fullSize.height());
  }
  // Every control and picture stays inside the window.
  for (QWidget* w : d.findChildren<QWidget*>()) {
    if (w->window() != &d || !w->isVisible()) continue;
    EXPECT_TRUE(d.rect().contains(w->geometry())) << Describe(*w);
  }
}

// The bar's picture, as the screen gets it, holds the bar's own colours only:
// nothing of an uncleared off-screen image shows.
TEST(ProgressOnScreen, PaintsOnlyItsFillEmptyFrameAndCaptionColours) {
  const QColor fill(0, 0, 200), empty(200, 200, 200), onFill(255, 255, 0), onEmpty(200, 0, 0);
  CPercentProgressCtrl bar;
  bar.setFont(DialogFont(kDialogPointSize));
  bar.resize(259, 25);
  bar.SetFillColor(fill);
  bar.SetEmptyColor(empty);
  bar.SetLabelColorOnFill(onFill);
  bar.SetLabelColorOnEmpty(onEmpty);
  bar.SetWindowText(QStringLiteral("Erasing Flash : 45%"));
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  bar.SetPos(45);
  const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal ratio = image.devicePixelRatio();
  const QRgb frame = bar.palette().color(QPalette::Dark).rgb();
  const QSet<QRgb> own{fill.rgb(), empty.rgb(), frame};
  // The caption's rectangle (antialiased glyph edges are mixed colours there).
  const QFontMetrics metrics(bar.font());
  QRect caption = metrics.boundingRect(bar.ClientRect(), Qt::AlignCenter, bar.WindowText());
  caption = QRect(caption.topLeft() * ratio, caption.size() * ratio).adjusted(-2, -2, 2, 2);
  int foreign = 0;
  QString first;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = image.pixel(x, y);
      if (own.contains(px) || caption.contains(x, y)) continue;
      if (foreign++ == 0) first = QStringLiteral("#%1 at %2,%3").arg(px & 0xFFFFFF, 6, 16, QChar('0')).arg(x).arg(y);
    }
  EXPECT_EQ(foreign, 0) << "first: " << first.toStdString() << " (ratio " << ratio << ", image "
                        << image.width() << "x" << image.height() << ")";
}

}  // namespace
