// Choosing the two images and the checks at START.
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "app/DownloadDlg.h"
#include "program/ImageRules.h"

namespace {
// Shows the open-file dialog starting at current; on confirmation stores the
// full path and the bare file name.
void ChooseImage(QWidget* owner, const char* filter, QString& path, QString& name, QLineEdit* edit) {
  // The previous choice is where the dialog starts.
  const QString chosen =
      QFileDialog::getOpenFileName(owner, QString(), path, QString::fromLatin1(filter));
  // Cancelling returns an empty string, so the earlier path, name and edit text stay as they were.
  if (chosen.isEmpty()) return;
  path = chosen;
  name = QFileInfo(chosen).fileName();
  edit->setText(path);
}
}  // namespace

void CDownloadDlg::OnOpenMain() {
  ChooseImage(this, "Binary File(*.axf)", m_strMainPath, m_strMainName, m_editMainPath);
}

void CDownloadDlg::OnOpenOgm() {
  ChooseImage(this, "OGM File(*.ogm)", m_strOgmPath, m_strOgmName, m_editOgmPath);
}

// Runs the checks in a fixed order and returns the first failure's message, or an empty string
// when START may go ahead. With the main image selected and no path, that message wins even if the
// second image is also missing.
QString CDownloadDlg::SelectionError() const {
  if (m_bMainSelected == 1 && m_strMainPath.isEmpty())
    return QStringLiteral("Select Source <*.axf> File !!");
  // The file-name tag is checked only while the check-file-name option is on; false and true pick
  // the main or the second image's rule.
  if (m_bMainSelected == 1 && m_bCheckFileName != 0 && !program::HasFileNameTag(m_strMainName, false))
    return program::FileNameTagError(false);
  if (m_bOgmSelected == 1 && m_strOgmPath.isEmpty())
    return QStringLiteral("Select Source <*.ogm> File !!");
  if (m_bOgmSelected == 1 && m_bCheckFileName != 0 && !program::HasFileNameTag(m_strOgmName, true))
    return program::FileNameTagError(true);
  if (m_bMainSelected != 1 && m_bOgmSelected != 1)
    return QStringLiteral("Select Main or Second Flash !!");
  return {};
}
