#pragma once
// What the benchmark notes while a session runs: each status line with the moment
// it reached the list, and each picture the progress bar painted, grouped by the
// phase whose caption it showed.

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

class CPercentProgressCtrl;

namespace bench {

using Clock = std::chrono::steady_clock;

struct StatusLine {
  Clock::time_point at;
  QString text;
};

// Seconds printed in a status line ("Done ( 1.2s)", "Time :  12.3s"), if any.
std::optional<double> PrintedSeconds(const QString& line);

// The first line after `from` that starts with prefix; nullptr when none.
const StatusLine* FindLine(const std::vector<StatusLine>& lines, const QString& prefix, size_t from = 0,
                           size_t* index = nullptr);

struct Phase {
  QString name;
  double seconds = 0;
};

// Durations between the status lines of a finished session: loader, then per pass
// identification and erase (including the reopening and synchronisation before the
// first pass), the pause, the data phase and the checksum phase.
std::vector<Phase> SessionPhases(const std::vector<StatusLine>& lines);

// Counts the progress bar's paint events while active. A phase is named by the
// part of the bar's caption before its colon ("Programming Main : 42%"); pictures
// with a caption without a colon count toward the phase under way.
class PaintWatch : public QObject {
 public:
  struct Sweep {
    QString name;
    int paints = 0;
  };

  explicit PaintWatch(CPercentProgressCtrl* bar);
  void SetActive(bool active) { m_active = active; }
  const std::vector<Sweep>& Sweeps() const { return m_sweeps; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CPercentProgressCtrl* m_bar;
  bool m_active = false;
  std::vector<Sweep> m_sweeps;
};

}  // namespace bench
