#pragma once
// A group box drawn the way dialog templates draw it: an etched frame whose top
// line runs through the middle of the title. (Qt's own group box puts the title
// above the frame, which shifts the frame inside the template's rectangle.)

#include <QWidget>

class CGroupFrame : public QWidget {
 public:
  CGroupFrame(const QString& title, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_strTitle;
};
