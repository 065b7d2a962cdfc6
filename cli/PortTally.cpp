/*
 * Gives each way a port's run can end the text its live line and summary show.
 */
#include "cli/PortTally.h"

namespace cli {

QString PortEndName(PortEnd end) {
  switch (end) {
    case PortEnd::Running: return QStringLiteral("running");
    case PortEnd::Done: return QStringLiteral("done");
    case PortEnd::Failed: return QStringLiteral("failed");
    case PortEnd::PortFailed: return QStringLiteral("port failed");
    case PortEnd::Timeout: return QStringLiteral("timeout");
    case PortEnd::Interrupted: return QStringLiteral("interrupted");
  }
  // Reached only for a value outside the enum; the caller then gets an empty text.
  return {};
}

}  // namespace cli
