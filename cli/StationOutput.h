#pragma once
// Where the events of every port go: the human output or the JSON lines. Called
// from the engines' threads and the station's; each implementation serialises
// its own writing.

#include <QString>

#include <vector>

#include "cli/PortTally.h"
#include "record/BoardRow.h"

namespace cli {

// Where a board's row stands in the production record: none is kept
// (--no-record), written, kept aside to be tried again, or put in a row file
// beside the record because the record could not take it.
enum class RowState { NoRecord, Written, Pending, Fallback };
// "none", "written", "pending", "fallback".
QString RowStateName(RowState state);

// The port and board an event belongs to.
struct EventSource {
  QString port;
  int board = 1;
};

class StationOutput {
 public:
  virtual ~StationOutput() = default;
  // A line of the status list.
  virtual void Status(const EventSource& from, const QString& text) = 0;
  // The self-closing warning or a message box of the window.
  virtual void Warning(const EventSource& from, const QString& text) = 0;
  virtual void Progress(const EventSource& from, const QString& phase, int percent) = 0;
  // A board that reached detection ended: its record row and where it stands.
  virtual void Result(const EventSource& from, const record::BoardRow& row, RowState state) = 0;
  // A row that was pending has been written, or went to the row file `file`.
  virtual void RowSettled(const EventSource& from, RowState state, const QString& file) = 0;
  // Something for the user that is not an engine event (the record could not be written).
  virtual void Problem(const QString& text) = 0;
  // The live lines changed (live output only).
  virtual void Live(const std::vector<PortTally>& ports) { (void)ports; }
  // Every port has ended.
  virtual void Summary(const std::vector<PortTally>& ports) = 0;
};

}  // namespace cli
