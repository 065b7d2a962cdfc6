/*
 * Turns a record row state into its lowercase name; a value outside the four listed cases gives an
 * empty string.
 */
#include "cli/StationOutput.h"

namespace cli {

QString RowStateName(RowState state) {
  switch (state) {
    case RowState::NoRecord: return QStringLiteral("none");
    case RowState::Written: return QStringLiteral("written");
    case RowState::Pending: return QStringLiteral("pending");
    case RowState::Fallback: return QStringLiteral("fallback");
  }
  return {};
}

}  // namespace cli
