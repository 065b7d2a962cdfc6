#include "cli/HumanOutput.h"

#include "cli/HumanText.h"

namespace cli {

void HumanOutput::Status(const EventSource& from, const QString& text) {
  // On a terminal the live line stands for the status lines.
  if (Quiet() || (m_live && !Verbose())) return;
  m_console.Line(PortLine(from.port, text));
}

void HumanOutput::Warning(const EventSource& from, const QString& text) {
  if (Verbose()) m_console.Line(PortLine(from.port, QStringLiteral("warning: ") + text));
}

void HumanOutput::Progress(const EventSource&, const QString&, int) {
  // The live line shows it; the status lines name every phase already.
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
