#pragma once
// The readable output. On a terminal: the live block and each board's result
// above it. Otherwise: every status line, prefixed by its port, and each board's
// result. -v adds the warnings (and the status lines on a terminal), -q leaves only
// the summary.

#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/StationOutput.h"

namespace cli {

class HumanOutput : public StationOutput {
 public:
  HumanOutput(Console& console, Verbosity verbosity, bool live)
      : m_console(console), m_verbosity(verbosity), m_live(live) {}

  void Status(const EventSource& from, const QString& text) override;
  void Warning(const EventSource& from, const QString& text) override;
  void Progress(const EventSource& from, const QString& phase, int percent) override;
  void Result(const EventSource& from, const record::BoardRow& row, RowState state) override;
  void RowSettled(const EventSource& from, RowState state, const QString& file) override;
  void Problem(const QString& text) override;
  void Live(const std::vector<PortTally>& ports) override;
  void Summary(const std::vector<PortTally>& ports) override;

 private:
  bool Verbose() const { return m_verbosity == Verbosity::Verbose; }
  bool Quiet() const { return m_verbosity == Verbosity::Quiet; }

  Console& m_console;
  const Verbosity m_verbosity;
  const bool m_live;
};

}  // namespace cli
