/*
 * Ranks exit statuses apart from their numeric codes, so Worse keeps whichever of two tells a
 * script more.
 */
#include "cli/ExitStatus.h"

namespace cli {

namespace {
int Rank(ExitStatus s) {
  switch (s) {
    case ExitStatus::Ok: return 0;
    case ExitStatus::BoardFailed: return 1;
    case ExitStatus::Timeout: return 2;
    case ExitStatus::PortFailed: return 3;
    case ExitStatus::BadInput: return 4;
    case ExitStatus::Interrupted: return 5;
    case ExitStatus::RowsNotRecorded: return 6;
  }
  return 0;
}
}  // namespace

// On equal ranks a is kept.
ExitStatus Worse(ExitStatus a, ExitStatus b) { return Rank(b) > Rank(a) ? b : a; }

}  // namespace cli
