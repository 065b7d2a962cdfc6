#pragma once
// The readable output. On a terminal: the live block and each board's result
// above it. Otherwise: every status line, prefixed by its port, a progress line
// ("[COM1] main 40%") every 10 % or 10 s, and each board's result. -v adds the warnings (and the status lines on a terminal), -q leaves only
// the summary.

#include <cstdint>
#include <map>
#include <mutex>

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

  // Without a terminal, a progress line per port every 10 % or every 10 s.
  static constexpr int kProgressStep = 10;
  static constexpr int64_t kProgressEveryMs = 10'000;
  struct ShownProgress {
    QString phase;
    int board = 0;
    int percent = 0;
    int64_t atMs = 0;
  };

  Console& m_console;
  const Verbosity m_verbosity;
  const bool m_live;
  std::mutex m_progressMutex;
  std::map<QString, ShownProgress> m_shown;  // by port; guarded by m_progressMutex
};

}  // namespace cli
