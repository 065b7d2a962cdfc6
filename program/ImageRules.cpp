/*
 * FitsFlash rounds the length up to whole words and adds the checksum word: 1021 bytes needs 1028
 * bytes of the area. The name check accepts "K47" or a lowercase tag for each image.
 */
#include "program/ImageRules.h"

namespace program {

bool FitsFlash(uint64_t length, uint32_t area) {
  const uint64_t padded = (length + 3) & ~uint64_t{3};
  return padded + 4 <= area;
}

bool HasFileNameTag(const QString& fileName, bool ogm) {
  const QLatin1String second = ogm ? QLatin1String("k47") : QLatin1String("k83");
  return fileName.contains(QLatin1String("K47")) || fileName.contains(second);
}

QString FileNameTagError(bool ogm) {
  return ogm ? QStringLiteral("OGM FileName is wrong!!") : QStringLiteral("Main FileName is wrong!!");
}

}  // namespace program
