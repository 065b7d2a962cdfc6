#include "cli/ImageChecks.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "program/ImageFile.h"
#include "program/ImageRules.h"

namespace cli {

namespace {

// What a file that is neither regular nor a folder is; empty for those and for
// one stat() cannot see (the open below then gives the system's reason).
QString OddKind(const QString& path) {
  struct stat st {};
  if (stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  if (S_ISFIFO(st.st_mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(st.st_mode)) return QStringLiteral("a character device");
  if (S_ISBLK(st.st_mode)) return QStringLiteral("a block device");
  if (S_ISSOCK(st.st_mode)) return QStringLiteral("a socket");
  return QStringLiteral("not a regular file");
}

}  // namespace

QString ImageProblem(const QString& path, bool ogm, bool checkFileName) {
  const QString what = ogm ? QStringLiteral("OGM image") : QStringLiteral("main image");
  // Checked before the open: opening a FIFO waits for a writer, for ever.
  if (const QString kind = OddKind(path); !kind.isEmpty())
    return QStringLiteral("%1 %2 is %3, not a regular file").arg(what, path, kind);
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
