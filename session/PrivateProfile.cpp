/*
 * Loads a settings file into a SimpleIni store in the constructor, checking it first: an
 * unreadable file blocks saving, while an oversized or non-text file is only flagged and read as
 * empty. The getters and writers work on the in-memory store alone, and nothing reaches the disk
 * until Save. Save writes a temporary file beside the target, syncs it and renames it over the old
 * one.
 */
#include "session/PrivateProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>

#include "session/XdgPaths.h"

namespace {
// A NUL byte or any invalid UTF-8 sequence rejects the data; an empty buffer passes.
bool LooksLikeText(const QByteArray& data) {
  if (data.contains('\0')) return false;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString decoded = utf8.decode(data);  // decoding happens on conversion
  (void)decoded;
  return !utf8.hasError();
}

// Loops because write may accept fewer bytes than asked; an interrupted call is retried, and a
// zero or negative result with any other error reports failure.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

QString SettingsFilePath() {
  const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  return SettingsFilePathFor(exe.isEmpty() ? QStringLiteral("morvex") : exe);
}

QString SettingsFilePathFor(const QString& program) {
  return XdgDirectory("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + program +
         QStringLiteral(".INI");
}

CPrivateProfile::CPrivateProfile(QString path) : m_strPath(std::move(path)) {
  m_ini.SetMultiKey(false);
  m_ini.SetSpaces(false);  // "key=value", as the classic files have it
  QFile file(m_strPath);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    m_bCanSave = false;
    m_strProblem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
    return;
  }
  // Reading one byte past the limit is what tells an oversized file apart from one of exactly
  // kMaxBytes.
  const QByteArray data = file.read(kMaxBytes + 1);
  if (file.error() != QFileDevice::NoError) {
    m_bCanSave = false;
    m_strProblem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
    return;
  }
  // Read as empty, and rewritten on save.
  if (data.size() > kMaxBytes) {
    m_strProblem = QStringLiteral("is larger than %1 KiB").arg(kMaxBytes / 1024);
    return;
  }
  if (!LooksLikeText(data)) {
    m_strProblem = QStringLiteral("is not a text file");
    return;
  }
  // A parse failure drops whatever was partly loaded, so the store starts empty.
  if (m_ini.LoadData(data.constData(), static_cast<size_t>(data.size())) < 0) m_ini.Reset();
}

bool CPrivateProfile::Has(const char* section, const char* key) const {
  return m_ini.GetValue(section, key) != nullptr;
}

int CPrivateProfile::GetInt(const char* section, const char* key, int def) const {
  const char* value = m_ini.GetValue(section, key);
  if (value == nullptr) return def;
  // Leading blanks, an optional sign and decimal digits; anything else ends the
  // number, and no digits at all read as 0.
  const long long n = std::strtoll(value, nullptr, 10);
  // Out-of-range values are clamped, so "5000000000" reads as INT_MAX.
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

QString CPrivateProfile::GetString(const char* section, const char* key, const QString& def) const {
  const char* value = m_ini.GetValue(section, key);
  return value == nullptr ? def : QString::fromUtf8(value);
}

void CPrivateProfile::WriteString(const char* section, const char* key, const QString& value) {
  m_ini.SetValue(section, key, value.toUtf8().constData());
}

void CPrivateProfile::WriteInt(const char* section, const char* key, int value) {
  m_ini.SetValue(section, key, std::to_string(value).c_str());
}

bool CPrivateProfile::Save(QString* reason) const {
  const auto fail = [reason](const QString& why) {
    if (reason != nullptr) *reason = why;
    return false;
  };
  const auto systemError = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
  if (!m_bCanSave) return fail(QStringLiteral("the file could not be read, so it is left as it is"));
  std::string text;
  if (m_ini.Save(text) < 0) return fail(QStringLiteral("the entries could not be formatted"));
  const QFileInfo info(m_strPath);
  // A folder that cannot be made shows in the temporary file's failure below.
  QDir().mkpath(info.absolutePath());
  // mkstemp replaces the six X's with a unique suffix in the same folder, so the rename stays
  // within one file system and replaces the target in one step.
  QByteArray tmpl = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return fail(systemError());
  const bool written = WriteAll(fd, text) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  // The first errno is kept: a write, chmod or sync failure takes precedence, and a close failure
  // only sets the reason when writing succeeded.
  QString why = written ? QString() : systemError();
  const bool closed = close(fd) == 0;
  if (written && !closed) why = systemError();
  if (!written || !closed ||
      rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
    // Only a failed rename can still leave the reason empty here; the temporary file is removed on
    // every failure after mkstemp.
    if (why.isEmpty()) why = systemError();
    unlink(tmpl.constData());
    return fail(why);
  }
  return true;
}
