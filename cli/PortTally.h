#pragma once
// What the command line knows about one port at a moment: the live line, the
// summary row and the JSON summary are made from it.

#include <QString>

#include <vector>

namespace cli {

// How a port's part of the run ended.
enum class PortEnd {
  Running,      // not ended yet
  Done,         // every board asked for was programmed and verified
  Failed,       // a board failed (or an image could no longer be opened)
  PortFailed,   // the port could not be opened
  Timeout,      // no board answered within --timeout
  Interrupted,  // SIGINT or SIGTERM
};

// "running", "done", "failed", "port failed", "timeout", "interrupted".
QString PortEndName(PortEnd end);

struct PortTally {
  QString port;         // as the user named it
  int board = 1;        // the board being waited for or programmed, from 1
  QString phase;        // see PhaseText.h
  int percent = 0;      // the progress bar's position in that phase
  int ok = 0;
  int failed = 0;
  std::vector<double> okSeconds;  // total time of each board that ended ok
  QString lastFailure;  // the last board's failure text, or why the port ended
  PortEnd end = PortEnd::Running;
};

}  // namespace cli
