/*
 * Writes and reads row files: one compact JSON object per line, made from ResultFields plus port,
 * board and host, and read back into BoardRows for --report. WriteRowFile creates a new file and
 * syncs it before returning; ReadRowFile rejects the whole file at the first line that is not a
 * valid row.
 */
#include "cli/RowFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include "cli/JsonOutput.h"
#include "record/UtcTime.h"

namespace cli {

namespace {

std::string Text(const QJsonValue& value) { return value.toString().toStdString(); }

bool ReadTime(const QJsonValue& value, record::Clock::time_point* at) {
  // A time that does not parse rejects the row, since start and end are required.
  const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
  if (!time.isValid()) return false;
  *at = record::FromUnixMs(time.toMSecsSinceEpoch());
  return true;
}

std::optional<record::ImageRecord> ReadImage(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  record::ImageRecord image;
  image.name = Text(o[QStringLiteral("name")]);
  // size goes through double, the type QJsonValue holds JSON numbers in.
  image.size = static_cast<int64_t>(o[QStringLiteral("size")].toDouble());
  // The checksum is read as hexadecimal text; a missing or malformed one gives 0.
  image.checksum = o[QStringLiteral("checksum")].toString().toUInt(nullptr, 16);
  return image;
}

// False when a field the report needs is missing.
bool ReadRow(const QJsonObject& o, record::BoardRow* row) {
  row->port = Text(o[QStringLiteral("port")]);
  row->host = Text(o[QStringLiteral("host")]);
  row->device = Text(o[QStringLiteral("device")]);
  row->mode = Text(o[QStringLiteral("mode")]);
  row->result = Text(o[QStringLiteral("result")]);
  row->verified = o[QStringLiteral("verified")].toBool();
  row->main = ReadImage(o[QStringLiteral("main")]);
  row->ogm = ReadImage(o[QStringLiteral("ogm")]);
  const QJsonObject s = o[QStringLiteral("seconds")].toObject();
  row->loaderSeconds = s[QStringLiteral("loader")].toDouble();
  row->eraseSeconds = s[QStringLiteral("erase")].toDouble();
  row->transferSeconds = s[QStringLiteral("transfer")].toDouble();
  row->checksumSeconds = s[QStringLiteral("checksum")].toDouble();
  row->totalSeconds = s[QStringLiteral("total")].toDouble();
  // port, result, start and end must be present; the other fields fall back to empty text, false,
  // zero or no image when missing.
  return !row->port.empty() && !row->result.empty() && ReadTime(o[QStringLiteral("start")], &row->start) &&
         ReadTime(o[QStringLiteral("end")], &row->end);
}

}  // namespace

QString RowFileBeside(const QString& recordPath) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  // Example: record path R, process 4123 gives R.unwritten-<UTC stamp to the second>-4123.jsonl;
  // the process id keeps two commands apart within one second.
  return recordPath + QStringLiteral(".unwritten-%1-%2.jsonl").arg(stamp).arg(getpid());
}

QByteArray RowLine(const KeptRow& kept) {
  QJsonObject o = ResultFields(kept.row);
  o.insert(QStringLiteral("port"), kept.port);
  o.insert(QStringLiteral("board"), kept.board);
  o.insert(QStringLiteral("host"), QString::fromStdString(kept.row.host));
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString WriteRowFile(const QString& path, const std::vector<KeptRow>& rows) {
  QFile file(path);
  // NewOnly refuses an existing file, so an earlier row file is never overwritten.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return file.errorString();
  for (const KeptRow& kept : rows) {
    if (file.write(RowLine(kept) + '\n') < 0) return file.errorString();
  }
  // The data must be on the disk, not only in the page cache, before the
  // command says where the rows are.
  if (!file.flush() || fsync(file.handle()) != 0) return file.errorString();
  return {};
}

RowFileContents ReadRowFile(const QString& path) {
  RowFileContents contents;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    contents.error = file.errorString();
    return contents;
  }
  int number = 0;
  while (!file.atEnd()) {
    // Trimmed, so CRLF endings and blank lines are accepted; number still counts blank lines, so
    // it matches the file's line.
    const QByteArray line = file.readLine().trimmed();
    ++number;
    if (line.isEmpty()) continue;
    record::BoardRow row;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject() || !ReadRow(doc.object(), &row)) {
      // Rows read so far are dropped: a partly readable file yields no rows, only the error.
      contents.rows.clear();
      contents.error = QStringLiteral("line %1 is not a board row").arg(number);
      return contents;
    }
    contents.rows.push_back(row);
  }
  return contents;
}

bool LooksLikeRowFile(const QString& path) {
  QFile file(path);
  char first = 0;
  // A record is taken to start with anything but '{'; an empty or unreadable file is no row file.
  return file.open(QIODevice::ReadOnly) && file.getChar(&first) && first == '{';
}

}  // namespace cli
