#pragma once
// --json: one JSON object per line on standard output for every event, each with
// "time" (ISO 8601 UTC), "port", "board" and "kind" (status, warning, progress,
// result, summary) and the kind's fields; the README lists them.

#include <QJsonObject>

#include "cli/Console.h"
#include "cli/StationOutput.h"

namespace cli {

class JsonOutput : public StationOutput {
 public:
  explicit JsonOutput(Console& console) : m_console(console) {}

  void Status(const EventSource& from, const QString& text) override;
  void Warning(const EventSource& from, const QString& text) override;
  void Progress(const EventSource& from, const QString& phase, int percent) override;
  void Result(const EventSource& from, const record::BoardRow& row, RowState state) override;
  void RowSettled(const EventSource& from, RowState state, const QString& file) override;
  void Problem(const QString& text) override;
  void Summary(const std::vector<PortTally>& ports) override;

 private:
  void Emit(const EventSource& from, const char* kind, QJsonObject fields);

  Console& m_console;
};

// The fields of a result event for a board's record row.
QJsonObject ResultFields(const record::BoardRow& row);

}  // namespace cli
