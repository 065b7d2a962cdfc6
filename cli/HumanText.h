#pragma once
// The readable lines of the command line: the live line of a port, a board's
// result, the summary table at the end.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "cli/PortTally.h"
#include "cli/StationOutput.h"
#include "record/BoardRow.h"

namespace cli {

// "[COM1] text": a line of one port among several.
QString PortLine(const QString& port, const QString& text);

// Control characters (a newline, an escape) shown as \xNN: a name or text
// from outside can neither split a line nor act on the terminal.
QString Printable(const QString& text);

// text cut to width characters with "..." where text was left out: at the
// start (keepEnd) or at the end.
QString Shortened(const QString& text, int width, bool keepEnd);

// One line per port: port, board number, phase, percent, ok and failed counts,
// within `columns` (long port names shortened, keeping their end).
QStringList LiveLines(const std::vector<PortTally>& ports, int columns);

// "board 2: ok (31.4 s)", "board 2: ok (not verified) (31.4 s)" without
// "Check Checksum", or "board 2: failed: Flash Erasing Error !".
QString ResultText(const EventSource& from, const record::BoardRow& row);

// The median total time of the boards that ended ok.
std::optional<double> MedianSeconds(const PortTally& port);

// Per port: boards ok and failed, median time per board, how the port ended and
// its last failure text, within `columns`. Lines end in '\n'.
QString SummaryTable(const std::vector<PortTally>& ports, int columns);

}  // namespace cli
