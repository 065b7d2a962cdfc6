/*
 * Builds the HELP and About boxes as fixed-size dialogs whose controls sit at template coordinates
 * given in dialog units. Each constructor sets the template style and font first, then derives a
 * CDialogUnits from that font, so every later placement converts against it; changing the font
 * afterwards would leave controls at the old scale. kFooterText is defined here and shown by both
 * boxes.
 */
#include "app/AboutHelp.h"

#include <QLabel>
#include <QPushButton>

#include "app/DialogUnits.h"
#include "app/GroupFrame.h"

const char kFooterText[] = "Morvex flash downloader for Linux";

namespace {
// CustomizeWindowHint drops the default decorations, so the boxes get only a title, a system menu
// and a close box: no minimise or maximise.
constexpr Qt::WindowFlags kBoxFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint;

// unitsRect holds dialog units, not pixels; PlaceText converts it and then widens the label to its
// whole text.
QLabel* AddText(QWidget* parent, const CDialogUnits& du, const QString& text, QRect unitsRect) {
  return PlaceText(new QLabel(text, parent), du, unitsRect.x(), unitsRect.y(), unitsRect.width(),
                   unitsRect.height());
}
}  // namespace

CHelpDlg::CHelpDlg(QWidget* parent) : QDialog(parent, kBoxFlags) {
  setWindowTitle(QStringLiteral("HELP"));
  setStyle(TemplateStyle());
  setFont(DialogFont(10));
  // Read from font() after setFont, so the 214 by 135 units below scale with the 10-point dialog
  // font.
  const CDialogUnits du(font());
  setFixedSize(du.Size(214, 135));

  auto* close = Place(new QPushButton(QStringLiteral("CLOSE"), this), du, 68, 109, 77, 17, 2);
  // CLOSE rejects, ending the box the same way Escape or the close box does.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  PlacePicture(this, du, QStringLiteral(":/morvex/logo.png"), 10, 84);

  // Lowered so the frame is drawn beneath the labels placed inside it.
  Place(new CGroupFrame(QString(), this), du, 7, 7, 200, 72)->lower();

  AddText(this, du, QString::fromLatin1(kFooterText), {64, 88, 143, 8});
  AddText(this, du, QStringLiteral("OS : Linux"), {47, 24, 121, 8});
  AddText(this, du, QStringLiteral("This Program is avialable "), {66, 40, 83, 8});
  AddText(this, du,
          QStringLiteral("SHARP LRS1806 flash (48Mb + 16Mb) on ARM7 boards"),
          {20, 56, 176, 11});
  // The keyboard starts on CLOSE rather than on whichever control comes first.
  close->setFocus();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, kBoxFlags) {
  setWindowTitle(QStringLiteral("About Morvex_Pre"));
  setStyle(TemplateStyle());
  setFont(DialogFont(8));
  const CDialogUnits du(font());
  setFixedSize(du.Size(235, 55));

  // The template's icon area names an icon the resources never had: it stays empty.
  Place(new QLabel(this), du, 11, 17, 20, 20);

  auto* version = AddText(this, du, QStringLiteral("Morvex_Pre Version 1.0"), {40, 10, 119, 8});
  // Plain text, so the version line is never read as rich text.
  version->setTextFormat(Qt::PlainText);
  AddText(this, du, QString::fromLatin1(kFooterText), {40, 25, 119, 8});

  auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), du, 178, 7, 50, 14, 1);
  // As the default button, Enter presses OK, which accepts the box.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
