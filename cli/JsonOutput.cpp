/*
 * Turns each station event into a one-line JSON object written through the shared Console. Each
 * event method builds only its kind's fields and hands them to Emit, which adds time, port, board
 * and kind. Result events take their fields from ResultFields, built from a board's record row.
 * Problems alone go to standard error.
 */
#include "cli/JsonOutput.h"

#include <QJsonDocument>

#include <optional>

#include "cli/HumanText.h"
#include "record/UtcTime.h"

namespace cli {

namespace {
QString Text(const std::string& s) { return QString::fromStdString(s); }

QJsonValue Image(const std::optional<record::ImageRecord>& image) {
  // A missing image is null rather than an absent key, so every result has both "main" and "ogm".
  if (!image) return QJsonValue::Null;
  return QJsonObject{{QStringLiteral("name"), Text(image->name)},
                     {QStringLiteral("size"), static_cast<qint64>(image->size)},
                     {QStringLiteral("checksum"), QString::asprintf("0x%08X", image->checksum)}};
}
}  // namespace

QJsonObject ResultFields(const record::BoardRow& row) {
  return QJsonObject{
      {QStringLiteral("result"), Text(row.result)},
      {QStringLiteral("ok"), row.Ok()},
      {QStringLiteral("verified"), row.verified},
      {QStringLiteral("start"), Text(record::IsoUtc(row.start))},
      {QStringLiteral("end"), Text(record::IsoUtc(row.end))},
      {QStringLiteral("device"), Text(row.device)},
      {QStringLiteral("mode"), Text(row.mode)},
      {QStringLiteral("main"), Image(row.main)},
      {QStringLiteral("ogm"), Image(row.ogm)},
      {QStringLiteral("seconds"), QJsonObject{{QStringLiteral("loader"), row.loaderSeconds},
                                              {QStringLiteral("erase"), row.eraseSeconds},
                                              {QStringLiteral("transfer"), row.transferSeconds},
                                              {QStringLiteral("checksum"), row.checksumSeconds},
                                              {QStringLiteral("total"), row.totalSeconds}}},
  };
}

void JsonOutput::Emit(const EventSource& from, const char* kind, QJsonObject fields) {
  // Inserted after the caller's fields, so a caller field named time, port, board or kind is
  // replaced.
  fields.insert(QStringLiteral("time"), Text(record::IsoUtc(record::Clock::now())));
  fields.insert(QStringLiteral("port"), from.port);
  fields.insert(QStringLiteral("board"), from.board);
  fields.insert(QStringLiteral("kind"), QString::fromLatin1(kind));
  // Compact output has no line breaks, which keeps one object per line.
  m_console.Line(QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)));
}

void JsonOutput::Status(const EventSource& from, const QString& text) {
  Emit(from, "status", QJsonObject{{QStringLiteral("text"), text}});
}

void JsonOutput::Warning(const EventSource& from, const QString& text) {
  Emit(from, "warning", QJsonObject{{QStringLiteral("text"), text}});
}

void JsonOutput::Progress(const EventSource& from, const QString& phase, int percent) {
  Emit(from, "progress", QJsonObject{{QStringLiteral("phase"), phase}, {QStringLiteral("percent"), percent}});
}

void JsonOutput::Result(const EventSource& from, const record::BoardRow& row, RowState state) {
  QJsonObject fields = ResultFields(row);
  // The row's record state when the result is told; RowSettled emits its own event of kind record
  // carrying this field.
  fields.insert(QStringLiteral("record"), RowStateName(state));
  Emit(from, "result", fields);
}

void JsonOutput::RowSettled(const EventSource& from, RowState state, const QString& file) {
  QJsonObject fields{{QStringLiteral("record"), RowStateName(state)}};
  // The file key is present only when a file is named.
  if (!file.isEmpty()) fields.insert(QStringLiteral("file"), file);
  Emit(from, "record", fields);
}

// Standard output carries JSON only.
void JsonOutput::Problem(const QString& text) { m_console.ErrorLine(QStringLiteral("morvex-cli: ") + text); }

void JsonOutput::Summary(const std::vector<PortTally>& ports) {
  // One summary event per port, its board being the tally's board; median_seconds and last_failure
  // are null for a port with no ok board or no failure.
  for (const PortTally& p : ports) {
    const std::optional<double> median = MedianSeconds(p);
    Emit(EventSource{p.port, p.board}, "summary",
         QJsonObject{{QStringLiteral("end"), PortEndName(p.end)},
                     {QStringLiteral("ok"), p.ok},
                     {QStringLiteral("failed"), p.failed},
                     {QStringLiteral("median_seconds"), median ? QJsonValue(*median) : QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("last_failure"),
                      p.lastFailure.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(p.lastFailure)}});
  }
}

}  // namespace cli
