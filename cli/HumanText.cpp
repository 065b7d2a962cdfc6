/*
 * Builds the readable text of the command line: port-prefixed lines, the live block and the
 * summary table. Port names and failure texts pass through Printable before going into any column,
 * and long ones through Shortened, so text from outside can neither split nor overrun a line.
 * Widths come from the terminal's columns via Usable, less each line's fixed part, and from the
 * longest printable name.
 */
#include "cli/HumanText.h"

#include <algorithm>

#include "cli/PhaseText.h"
#include "record/Report.h"

namespace cli {

namespace {
// Longest printable port name, never below least; names "COM1" and "/dev/ttyUSB0" with least 4
// give 12.
int NameWidth(const std::vector<PortTally>& ports, int least) {
  int width = least;
  for (const PortTally& p : ports) width = std::max(width, static_cast<int>(Printable(p.port).size()));
  return width;
}

// Column helpers that never read the inserted text as a format (a name may hold "%1").
QString Left(const QString& text, int width) { return text.leftJustified(width); }
QString Right(const QString& text, int width) { return text.rightJustified(width); }
QString Right(int number, int width) { return Right(QString::number(number), width); }

// What a line can hold: the screen's columns less one (a full line would wrap).
int Usable(int columns) { return std::max(columns, 40) - 1; }

// The live line without its port name: "  board NNN  phase        NNN%  ok NNN  failed NNN".
constexpr int kLiveFixed = 49;
// The summary row without its name and failure text.
constexpr int kSummaryFixed = 40;
constexpr int kLeastFailure = 24;  // "Flash Erasing Error !" and its like, whole
}  // namespace

QString Printable(const QString& text) {
  QString out;
  for (const QChar c : text) {
    // Each control character and DEL becomes four characters, so a newline prints as \x0A.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
      out += QString::asprintf("\\x%02X", c.unicode());
    } else {
      out += c;
    }
  }
  return out;
}

QString Shortened(const QString& text, int width, bool keepEnd) {
  if (text.size() <= width) return text;
  const QString dots = QStringLiteral("...");
  // When not even the dots fit, the last width characters are kept without dots: "abcdef" at width
  // 2 gives "ef".
  if (width <= dots.size()) return text.right(width);
  // "abcdefgh" at width 6 gives "...fgh" with keepEnd and "abc..." without.
  return keepEnd ? dots + text.right(width - dots.size()) : text.left(width - dots.size()) + dots;
}

QString PortLine(const QString& port, const QString& text) {
  return QLatin1Char('[') + port + QStringLiteral("] ") + text;
}

QStringList LiveLines(const std::vector<PortTally>& ports, int columns) {
  // Long names (/dev/serial/by-id/...) keep their end, which tells them apart.
  const int width = std::min(NameWidth(ports, 0), std::max(8, Usable(columns) - kLiveFixed));
  QStringList lines;
  for (const PortTally& p : ports) {
    // Four blanks stand in for the percent when the port is not running or its phase has none,
    // keeping later columns aligned.
    const QString percent = p.end == PortEnd::Running && PhaseHasPercent(p.phase)
                                ? Right(p.percent, 3) + QLatin1Char('%')
                                : QString(4, QLatin1Char(' '));
    lines << Left(Shortened(Printable(p.port), width, true), width) + QStringLiteral("  board ") + Right(p.board, 3) + QStringLiteral("  ") +
                 Left(p.phase, 11) + QLatin1Char(' ') + percent + QStringLiteral("  ok ") + Right(p.ok, 3) +
                 QStringLiteral("  failed ") + Right(p.failed, 3);
  }
  return lines;
}

QString ResultText(const EventSource& from, const record::BoardRow& row) {
  if (row.Ok()) {
    return QStringLiteral("board %1: %2 (%3 s)")
        .arg(from.board)
        .arg(row.verified ? QStringLiteral("ok") : QStringLiteral("ok (not verified)"))
        .arg(row.totalSeconds, 0, 'f', 1);
  }
  return QStringLiteral("board %1: failed: %2").arg(from.board).arg(QString::fromStdString(row.result));
}

std::optional<double> MedianSeconds(const PortTally& port) { return record::Percentile(port.okSeconds, 0.5); }

QString SummaryTable(const std::vector<PortTally>& ports, int columns) {
  // At 80 columns names get at most 79 - 40 - 24 = 15, never under 4; the failure text takes
  // whatever the names leave, 24 or more.
  const int width = std::min(NameWidth(ports, 4), std::max(4, Usable(columns) - kSummaryFixed - kLeastFailure));
  const int failureWidth = Usable(columns) - kSummaryFixed - width;
  const auto row = [width, failureWidth](const QString& port, const QString& ok, const QString& failed,
                                         const QString& median, const QString& end, const QString& failure) {
    return Left(Shortened(Printable(port), width, true), width) + QLatin1Char(' ') + Right(ok, 6) + QLatin1Char(' ') +
           Right(failed, 7) + QLatin1Char(' ') + Right(median, 9) + QStringLiteral("  ") + Left(end, 12) +
           QLatin1Char(' ') + Shortened(Printable(failure), failureWidth, false) + QLatin1Char('\n');
  };
  QString out = row(QStringLiteral("Port"), QStringLiteral("OK"), QStringLiteral("Failed"), QStringLiteral("Median s"),
                    QStringLiteral("End"), QStringLiteral("Last failure"));
  for (const PortTally& p : ports) {
    const std::optional<double> median = MedianSeconds(p);
    out += row(p.port, QString::number(p.ok), QString::number(p.failed),
               median ? QString::number(*median, 'f', 1) : QStringLiteral("-"), PortEndName(p.end),
               p.lastFailure.isEmpty() ? QStringLiteral("-") : p.lastFailure);
  }
  return out;
}

}  // namespace cli
