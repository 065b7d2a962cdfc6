#include "session/XdgPaths.h"

#include <QDir>

QString XdgDirectory(const char* variable, const char* fallback) {
  const QString value = qEnvironmentVariable(variable);
  // Relative values are invalid by the base-directory rules and are ignored.
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  return QDir::homePath() + QLatin1Char('/') + QString::fromLatin1(fallback);
}
