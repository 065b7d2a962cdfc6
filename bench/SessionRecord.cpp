/*
 * Turns a session's timestamped status lines into named phase durations, and counts progress-bar
 * repaints per caption phase. SessionPhases walks the lines forward with FindLine. One index is
 * carried through all the searches, so each marker is looked for only after the one before it, and
 * Between turns each pair of steady-clock stamps into seconds. PaintWatch is a Qt event filter on
 * the bar that records only while SetActive(true) holds; Sweeps() reads its groups afterwards.
 */
#include "bench/SessionRecord.h"

#include <QEvent>
#include <QRegularExpression>

#include "app/PercentProgressCtrl.h"

namespace bench {

namespace {
// Seconds from from.at to to.at; negative when the lines are out of order.
double Between(const StatusLine& from, const StatusLine& to) {
  return std::chrono::duration<double>(to.at - from.at).count();
}
}  // namespace

// Takes the first run of digits, a dot, one digit and an s: "Done ( 1.2s)" gives 1.2.
std::optional<double> PrintedSeconds(const QString& line) {
  static const QRegularExpression kSeconds(QStringLiteral("(\\d+\\.\\d)s"));
  const QRegularExpressionMatch m = kSeconds.match(line);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toDouble();
}

// On a miss *index is left untouched, so the caller's index keeps its earlier value.
const StatusLine* FindLine(const std::vector<StatusLine>& lines, const QString& prefix, size_t from,
                           size_t* index) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].text.startsWith(prefix)) {
      if (index) *index = i;
      return &lines[i];
    }
  }
  return nullptr;
}

std::vector<Phase> SessionPhases(const std::vector<StatusLine>& lines) {
  std::vector<Phase> phases;
  size_t i = 0;
  const StatusLine* detected = FindLine(lines, QStringLiteral("Target Detected"), 0, &i);
  const StatusLine* loader = FindLine(lines, QStringLiteral("Downloading Loader. Done"), i, &i);
  if (!detected || !loader) return phases;
  phases.push_back({QStringLiteral("loader"), Between(*detected, *loader)});

  const StatusLine* previous = loader;
  // The loop ends at the first pass whose four markers are not all found, so a partial pass adds
  // no phases.
  for (int pass = 0;; ++pass) {
    const StatusLine* erased = FindLine(lines, QStringLiteral("Erasing Flash. Done"), i, &i);
    // The size line ("Main File Name : ...") follows the erase line at once.
    const StatusLine* size = erased && i + 1 < lines.size() ? &lines[++i] : nullptr;
    const StatusLine* data = FindLine(lines, QStringLiteral("Downloading File finished"), i, &i);
    const StatusLine* checked = FindLine(lines, QStringLiteral("Final Checksum Comparison finished"), i, &i);
    if (!erased || !size || !data || !checked) break;
    const QString image = size->text.startsWith(QStringLiteral("Ogm")) ? QStringLiteral("OGM")
                                                                      : QStringLiteral("main");
    // Only the first pass's erase phase is measured from the loader line and so includes reopening
    // and synchronisation.
    const QString first = pass == 0 ? QStringLiteral("reopen, sync, identify, erase (") : QStringLiteral("identify, erase (");
    phases.push_back({first + image + QLatin1Char(')'), Between(*previous, *erased)});
    phases.push_back({QStringLiteral("pause before the data (") + image + QLatin1Char(')'), Between(*erased, *size)});
    phases.push_back({QStringLiteral("data phase (") + image + QLatin1Char(')'), Between(*size, *data)});
    phases.push_back({QStringLiteral("checksum phase (") + image + QLatin1Char(')'), Between(*data, *checked)});
    previous = checked;
  }
  // Closing runs from the last complete pass's checksum line, or the loader line if none
  // completed, to the total line.
  if (const StatusLine* total = FindLine(lines, QStringLiteral("Total Elapsed Time"), i))
    phases.push_back({QStringLiteral("closing"), Between(*previous, *total)});
  return phases;
}

PaintWatch::PaintWatch(CPercentProgressCtrl* bar) : m_bar(bar) { bar->installEventFilter(this); }

bool PaintWatch::eventFilter(QObject* watched, QEvent* event) {
  if (m_active && watched == m_bar && event->type() == QEvent::Paint) {
    const QString caption = m_bar->WindowText();
    const qsizetype colon = caption.indexOf(QLatin1Char(':'));
    // A colon at position 0 counts as no colon. A name that returns after another phase starts a
    // second sweep.
    if (colon > 0) {
      const QString name = caption.left(colon).trimmed();
      if (m_sweeps.empty() || m_sweeps.back().name != name) m_sweeps.push_back({name, 0});
    } else if (m_sweeps.empty()) {
      m_sweeps.push_back({QStringLiteral("before the first phase"), 0});
    }
    ++m_sweeps.back().paints;
  }
  // The base filter returns false, so the bar still paints.
  return QObject::eventFilter(watched, event);
}

}  // namespace bench
