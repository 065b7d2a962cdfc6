#pragma once
// The two informational boxes hanging off the main dialog.

#include <QDialog>

// HELP: what the program runs on and what it programs. CLOSE, Escape or the
// close box end it.
class CHelpDlg : public QDialog {
 public:
  explicit CHelpDlg(QWidget* parent = nullptr);
};

// About box, reached from the main dialog's context menu.
class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// Footer line shown by the main dialog and both boxes.
extern const char kFooterText[];
