#pragma once
// The exit statuses scripts and test stands rely on.

namespace cli {

enum class ExitStatus : int {
  Ok = 0,            // every board on every port programmed and verified
  BoardFailed = 1,   // at least one board failed
  BadInput = 2,      // bad usage or bad input; nothing was sent to any port
  PortFailed = 3,    // a port could not be opened
  Timeout = 4,       // --timeout expired with no board on a port
  RowsNotRecorded = 5,  // a board's row is not in the production record but in a row file beside it
  Interrupted = 130  // SIGINT, SIGTERM or SIGHUP
};

// When ports end differently, the status that tells a script the most wins:
// rows missing from the record (someone must act on them), interrupted, then
// bad input, a port that failed, a timeout, a failed board.
ExitStatus Worse(ExitStatus a, ExitStatus b);

}  // namespace cli
