#pragma once
// Dialog templates measure in dialog units: a quarter of the font's average
// character width horizontally and an eighth of its height vertically.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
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
QFont DialogFont(int pointSize);

// Puts a control at its template rectangle; id != 0 names it by its identifier.
template <class W>
W* Place(W* widget, const CDialogUnits& du, int x, int y, int w, int h, int id = 0) {
  widget->setGeometry(du.Rect(x, y, w, h));
  if (id != 0) widget->setObjectName(QString::number(id));
  return widget;
}

// The same for labels, check boxes and radio buttons, which also grow to show
// their whole text: the platform font runs wider than the template's own.
template <class W>
W* PlaceText(W* widget, const CDialogUnits& du, int x, int y, int w, int h, int id = 0) {
  Place(widget, du, x, y, w, h, id);
  const int wanted = widget->sizeHint().width();
  if (wanted > widget->width()) widget->resize(wanted, widget->height());
  return widget;
}

// Registers the program's pictures (":/morvex/..."); safe to call repeatedly.
void InitMorvexResources();

// A picture control: placed at (x, y) and sized to its picture.
QLabel* PlacePicture(QWidget* parent, const CDialogUnits& du, const QString& resource, int x, int y);
