#include "cli/HumanOutput.h"

#include "cli/HumanText.h"
#include "cli/PhaseText.h"
#include "serial/MsClock.h"

namespace cli {

void HumanOutput::Status(const EventSource& from, const QString& text) {
  // On a terminal the live line stands for the status lines.
  if (Quiet() || (m_live && !Verbose())) return;
  m_console.Line(PortLine(from.port, text));
}

void HumanOutput::Warning(const EventSource& from, const QString& text) {
  if (Verbose()) m_console.Line(PortLine(from.port, QStringLiteral("warning: ") + text));
}

void HumanOutput::Progress(const EventSource& from, const QString& phase, int percent) {
  // On a terminal the live line shows it. Elsewhere (a log, a pipe through a
  // timestamper) a long transfer would otherwise print nothing for minutes.
  if (m_live || Quiet() || !PhaseHasPercent(phase)) return;
  const int64_t now = MsClock();
  {
    const std::lock_guard<std::mutex> lock(m_progressMutex);
    ShownProgress& shown = m_shown[from.port];
    if (shown.phase != phase || shown.board != from.board) shown = ShownProgress{phase, from.board, 0, now};
    const bool nextStep = percent / kProgressStep > shown.percent / kProgressStep;
    const bool quiet = now - shown.atMs >= kProgressEveryMs && percent > shown.percent;
    if (!nextStep && !quiet) return;
    shown.percent = percent;
    shown.atMs = now;
  }
  m_console.Line(PortLine(from.port, QStringLiteral("%1 %2%").arg(phase).arg(percent)));
}

void HumanOutput::Result(const EventSource& from, const record::BoardRow& row, RowState) {
  // A pending row is told on standard error, where every record problem goes.
  if (!Quiet()) m_console.Line(PortLine(from.port, ResultText(from, row)));
}

void HumanOutput::RowSettled(const EventSource& from, RowState state, const QString& file) {
  const QString text = state == RowState::Written
                           ? QStringLiteral("board %1: its row is now in the production record").arg(from.board)
                           : QStringLiteral("board %1: its row is in %2, not in the production record")
                                 .arg(from.board)
                                 .arg(file);
  m_console.ErrorLine(QStringLiteral("morvex-cli: ") + PortLine(from.port, text));
}

void HumanOutput::Problem(const QString& text) { m_console.ErrorLine(QStringLiteral("morvex-cli: ") + text); }

void HumanOutput::Live(const std::vector<PortTally>& ports) {
  if (m_live) m_console.SetLive(LiveLines(ports, m_console.Columns()));
}

void HumanOutput::Summary(const std::vector<PortTally>& ports) {
  if (m_live) m_console.SetLive(LiveLines(ports, m_console.Columns()));
  m_console.StopLive();
  QString table = SummaryTable(ports, m_console.Columns());
  table.chop(1);  // Line ends it
  m_console.Line(table);
}

}  // namespace cli
