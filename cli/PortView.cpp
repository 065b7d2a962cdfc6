/*
 * Stands in for the window toward one port's download engine. The engine's calls arrive on its
 * thread and update a PortTally under m_mutex, while the station's thread reads the tally, the
 * wait start and the last warning. Each event method takes what it needs under the lock, then
 * calls the output, station and record without it, so none of them runs with the port's mutex
 * held. Progress goes out only when the phase or percent moved; the phase comes from status and
 * progress captions through PhaseOfText.
 */
#include "cli/PortView.h"

#include <string>

#include "cli/PhaseText.h"
#include "cli/PortSessionLog.h"
#include "cli/RecordKeeper.h"
#include "record/DefaultPath.h"
#include "serial/MsClock.h"

namespace cli {

namespace {
constexpr char kBoardFinished[] = "Downloading operation finished.";
}  // namespace

PortView::PortView(const Setup& setup) : m_setup(setup) {
  m_tally.port = setup.port;
  m_tally.phase = QString::fromLatin1(kPhaseWaiting);
}

EventSource PortView::Source() const { return EventSource{m_tally.port, m_tally.board}; }

void PortView::LogStatus(const QString& text) {
  m_setup.log->Append(m_setup.port, text);
  EventSource from;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    from = Source();
  }
  m_setup.output->Status(from, text);
  const QString phase = PhaseOfText(text);
  // A status line that names a phase moves the tally; -1 keeps the percent that SetProgressPos
  // last stored.
  if (!phase.isEmpty()) Advance(phase, -1);
}

void PortView::LogNote(const QString& text) { m_setup.log->Append(m_setup.port, text); }

void PortView::ShowWarning(const QString& text) {
  // The window's self-closing note after a good board is no warning: the
  // status line with the same text and the board's result tell its end.
  if (text == QLatin1String(kBoardFinished)) return;
  EventSource from;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lastWarning = text;
    from = Source();
  }
  m_setup.output->Warning(from, text);
}

// A message box is treated as a warning, so it too becomes LastWarning.
void PortView::MessageBox(const QString& text) { ShowWarning(text); }

void PortView::SetProgressText(const QString& text) {
  const QString phase = PhaseOfText(text);
  if (!phase.isEmpty()) Advance(phase, -1);
}

void PortView::SetProgressPos(int pos) {
  // The caption that follows a position names its phase; the position alone
  // waits for it, so that a phase's first event never carries the last one's end.
  const std::lock_guard<std::mutex> lock(m_mutex);
  // No event goes out here; the next caption's Advance sends the new percent together with its
  // phase.
  m_tally.percent = pos;
}

void PortView::Advance(const QString& phase, int percent) {
  EventSource from;
  int now = 0;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (percent >= 0) m_tally.percent = percent;
    // A board answered: the port no longer waits for one.
    if (phase == QLatin1String("detected")) m_waitStart = -1;
    // Example: two captions for the same phase at 40% in a row send one event; that phase at 55%
    // sends another.
    if (phase == m_tally.phase && m_tally.percent == m_lastPercent) return;
    m_tally.phase = phase;
    m_lastPercent = m_tally.percent;
    from = Source();
    now = m_tally.percent;
  }
  m_setup.output->Progress(from, phase, now);
  m_setup.station->PortChanged();
}

RunChoices PortView::ChoicesForRestart(const RunChoices& current) {
  RunChoices next = current;
  EventSource from;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // With --boards 0 the port never stops restarting; with --boards 3 and 3 boards ok, continuous
    // becomes 0 and the engine stops.
    next.continuous = (m_setup.boards == 0 || m_tally.ok < m_setup.boards) ? 1 : 0;
    if (next.continuous == 0) return next;
    // Moves to the next board and restarts the timeout clock before the engine waits again.
    BeginWaitLocked(true);
    from = Source();
  }
  m_setup.output->Progress(from, QString::fromLatin1(kPhaseWaiting), 0);
  m_setup.station->PortChanged();
  return next;
}

void PortView::BoardEnded(const record::BoardRow& board) {
  record::BoardRow row = board;
  // The host is filled here for every row, before the tally and the record see it.
  row.host = record::LocalHostName();
  EventSource from;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (row.Ok()) {
      ++m_tally.ok;
      m_tally.okSeconds.push_back(row.totalSeconds);
    } else {
      ++m_tally.failed;
      m_tally.lastFailure = QString::fromStdString(row.result);
    }
    from = Source();
  }
  // Keep can write to the record file, so it runs with m_mutex released.
  const RowState state = m_setup.record != nullptr ? m_setup.record->Keep(from, row) : RowState::NoRecord;
  m_setup.output->Result(from, row, state);
  m_setup.station->PortChanged();
}

void PortView::RunEnded(RunOutcome outcome) { m_setup.station->RunEnded(m_setup.index, outcome); }

void PortView::BeginWaitLocked(bool nextBoard) {
  if (nextBoard) ++m_tally.board;
  m_tally.phase = QString::fromLatin1(kPhaseWaiting);
  m_tally.percent = 0;
  m_lastPercent = 0;
  m_waitStart = MsClock();
}

void PortView::BeginWait(bool nextBoard) {
  EventSource from;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    BeginWaitLocked(nextBoard);
    from = Source();
  }
  m_setup.output->Progress(from, QString::fromLatin1(kPhaseWaiting), 0);
}

int64_t PortView::WaitStart() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_waitStart;
}

QString PortView::LastWarning() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastWarning;
}

void PortView::EndPort(PortEnd end, const QString& why) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_tally.end = end;
  m_tally.phase = PortEndName(end);
  if (!why.isEmpty()) m_tally.lastFailure = why;
}

PortTally PortView::Tally() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_tally;
}

}  // namespace cli
