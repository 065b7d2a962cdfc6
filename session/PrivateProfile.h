#pragma once
// A settings file in the classic initialisation format, read and written like
// the private-profile calls of old: integers as signed decimal text, strings as
// they stand, keys and sections without regard to case. A file that is missing,
// garbled, binary or too large reads as empty; Save() replaces the file
// atomically and keeps every entry it did not change.

#include <QString>

// Text is kept as UTF-8 bytes; the loader checks the encoding itself.
#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#include <SimpleIni.h>

class CPrivateProfile {
 public:
  // Larger files are not settings files of ours.
  static constexpr qint64 kMaxBytes = 256 * 1024;

  explicit CPrivateProfile(QString path);

  bool Has(const char* section, const char* key) const;
  // Missing key: def. A value that is not a number reads as 0.
  int GetInt(const char* section, const char* key, int def) const;
  QString GetString(const char* section, const char* key, const QString& def) const;
  void WriteString(const char* section, const char* key, const QString& value);
  void WriteInt(const char* section, const char* key, int value);

  // False when the file exists but could not be read: writing it would lose what
  // it holds, so Save() leaves it alone.
  bool CanSave() const { return m_bCanSave; }
  // Why the file's contents were not used ("is not a text file", ...); empty when
  // they were, or when there is no file.
  QString Problem() const { return m_strProblem; }
  // Writes a temporary file beside the settings file and renames it over it; on
  // failure *reason (when given) says why.
  bool Save(QString* reason = nullptr) const;

 private:
  QString m_strPath;
  CSimpleIniA m_ini{true};
  bool m_bCanSave = true;
  QString m_strProblem;
};

// <config dir>/<executable name>.INI, the config dir being $XDG_CONFIG_HOME or ~/.config.
QString SettingsFilePath();
// <config dir>/<program>.INI: another executable reading a program's settings
// (the command line reads the window's "morvex").
QString SettingsFilePathFor(const QString& program);
