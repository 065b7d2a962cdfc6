#include "cli/ImageChecks.h"

#include <QFileInfo>

#include "program/ImageFile.h"
#include "program/ImageRules.h"

namespace cli {

QString ImageProblem(const QString& path, bool ogm, bool checkFileName) {
  const QString what = ogm ? QStringLiteral("OGM image") : QStringLiteral("main image");
  // The engine opens it the same way at START, with the same words.
  CImageFile file;
  if (!file.Open(path)) {
    return (ogm ? QStringLiteral("OGM File Open Error !! ") : QStringLiteral("Binary File Open Error !! ")) +
           file.LastError();
  }
  const uint32_t length = file.Length();
  if (length == 0) return QStringLiteral("%1 %2 is empty").arg(what, path);
  const uint32_t area = program::FlashArea(ogm);
  if (!program::FitsFlash(length, area)) {
    return (ogm ? QStringLiteral("OGM file is too large for the flash.")
                : QStringLiteral("Main file is too large for the flash.")) +
           QStringLiteral(" %1: %2 bytes; with its checksum word at most %3 fit").arg(path).arg(length).arg(area - 4);
  }
  const QString name = QFileInfo(path).fileName();
  if (checkFileName && !program::HasFileNameTag(name, ogm)) {
    return program::FileNameTagError(ogm) + QStringLiteral(" (%1)").arg(name);
  }
  return {};
}

}  // namespace cli
