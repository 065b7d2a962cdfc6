#pragma once
// Dialog templates measure in dialog units: a quarter of the font's average
// character width horizontally and an eighth of its height vertically.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QScreen;
class QStyle;
class QWidget;

class CDialogUnits {
 public:
  explicit CDialogUnits(const QFont& font);

  int X(int units) const;
  int Y(int units) const;
  // Rectangle in pixels; its edges are converted separately, as the template's are.
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }
  int CharWidth() const { return m_nCharWidth; }
  int CharHeight() const { return m_nCharHeight; }

 private:
  int m_nCharWidth = 1;
  int m_nCharHeight = 1;
};

// The font every dialog of Morvex is laid out in: the platform's UI font at the
// given size (it stands in for the templates' own font).
QFont DialogFont(qreal pointSize);
constexpr qreal kDialogPointSize = 10;

// Room a window manager's title bar and borders take around a window.
constexpr QSize kFrameAllowance{16, 48};

// The dialog font's size for a template of templateUnits on this screen: the
// nominal size, or smaller when the template would not fit the screen's
// available area at that size (down to a floor below which text is unreadable).
qreal FittingPointSize(qreal nominal, QSize templateUnits, const QScreen* screen);

// Where a window's frame goes so that the window and a title bar and borders of
// kFrameAllowance sit centred in the screen's available area, never above or
// left of it (a dialog left to place itself guesses a smaller frame and can put
// its title bar above the screen's edge).
QPoint CentredFramePosition(QSize windowSize, const QScreen* screen);

// The style the templates' rectangles are made for, whatever style the
// application runs: other styles' wider padding clips the controls' texts.
// The colours stay the application's palette.
QStyle* TemplateStyle();

// Puts a control at its template rectangle; id != 0 names it by its identifier.
template <class W>
W* Place(W* widget, const CDialogUnits& du, int x, int y, int w, int h, int id = 0) {
  widget->setStyle(TemplateStyle());
  widget->setGeometry(du.Rect(x, y, w, h));
  if (id != 0) widget->setObjectName(QString::number(id));
  return widget;
}

// Widens a control to its whole text (the platform font runs wider than the
// template's own); a check box or radio button also grows about its middle to
// the height of its indicator and of a line of text, and a line edit to a line
// of text within its frame, which a template laid out at a small font would not
// give them.
void GrowToShowText(QWidget* widget);

// Place for labels, check boxes and radio buttons, which then grow to show their text.
template <class W>
W* PlaceText(W* widget, const CDialogUnits& du, int x, int y, int w, int h, int id = 0) {
  Place(widget, du, x, y, w, h, id);
  GrowToShowText(widget);
  return widget;
}

// Registers the program's pictures (":/morvex/..."); safe to call repeatedly.
void InitMorvexResources();

// A picture control: placed at (x, y) and sized to its picture, scaled by scale
// (a template laid out smaller than its nominal size shrinks its pictures alike).
QLabel* PlacePicture(QWidget* parent, const CDialogUnits& du, const QString& resource, int x, int y,
                     qreal scale = 1.0);
