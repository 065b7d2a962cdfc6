// Choosing the two images, the checks at START and opening the files.
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "app/DownloadDlg.h"
#include "app/UiDispatcher.h"

namespace {
// Bytes of flash the loader erases for each image.
constexpr uint32_t kMainFlashArea = 6u << 20;
constexpr uint32_t kOgmFlashArea = 0xC0000;

// The image goes out in words and is followed by its checksum word.
bool FitsFlash(uint32_t length, uint32_t area) {
  const uint64_t padded = (static_cast<uint64_t>(length) + 3) & ~uint64_t{3};
  return padded + 4 <= area;
}

bool HasTag(const QString& name, const char* tag1, const char* tag2) {
  return name.contains(QLatin1String(tag1)) || name.contains(QLatin1String(tag2));
}

// Shows the open-file dialog starting at current; on confirmation stores the
// full path and the bare file name.
void ChooseImage(QWidget* owner, const char* filter, QString& path, QString& name, QLineEdit* edit) {
  const QString chosen =
      QFileDialog::getOpenFileName(owner, QString(), path, QString::fromLatin1(filter));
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

QString CDownloadDlg::SelectionError() const {
  // The tags are searched in the file name only, case-sensitively; the two images
  // accept different ones.
  if (m_bMainSelected == 1 && m_strMainPath.isEmpty())
    return QStringLiteral("Select Source <*.axf> File !!");
  if (m_bMainSelected == 1 && m_bCheckFileName != 0 && !HasTag(m_strMainName, "K47", "k83"))
    return QStringLiteral("Main FileName is wrong!!");
  if (m_bOgmSelected == 1 && m_strOgmPath.isEmpty())
    return QStringLiteral("Select Source <*.ogm> File !!");
  if (m_bOgmSelected == 1 && m_bCheckFileName != 0 && !HasTag(m_strOgmName, "K47", "k47"))
    return QStringLiteral("OGM FileName is wrong!!");
  if (m_bMainSelected != 1 && m_bOgmSelected != 1)
    return QStringLiteral("Select Main or Second Flash !!");
  return {};
}

bool CDownloadDlg::OpenImage(CImageFile& file, QString& path, QString& name, QLineEdit* edit,
                             uint32_t& length, uint32_t flashArea, const char* openError,
                             const char* tooLarge) {
  if (!file.Open(path)) {
    ShowWarning(QString::fromLatin1(openError));
    path.clear();
    name.clear();
    edit->clear();
    FinishRun();
    return false;
  }
  length = file.Length();
  if (!FitsFlash(length, flashArea)) {
    ShowWarning(QString::fromLatin1(tooLarge));
    FinishRun();
    return false;
  }
  return true;
}

void CDownloadDlg::OpenImageFiles() {
  m_ui->Run([this] {
    if ((m_nOpenImages & 1) != 0 || m_bMainSelected == 1) {
      m_nOpenImages |= 1;
      if (!OpenImage(m_fileMain, m_strMainPath, m_strMainName, m_editMainPath, m_nMainLength,
                     kMainFlashArea, "Binary File Open Error !!",
                     "Main file is too large for the flash."))
        return;
    }
    if ((m_nOpenImages & 2) != 0 || m_bOgmSelected == 1) {
      m_nOpenImages |= 2;
      if (!OpenImage(m_fileOgm, m_strOgmPath, m_strOgmName, m_editOgmPath, m_nOgmLength,
                     kOgmFlashArea, "OGM File Open Error !!", "OGM file is too large for the flash."))
        return;
    }
    StartDetectionTimer();
    m_btnStop->setEnabled(true);
  });
}
