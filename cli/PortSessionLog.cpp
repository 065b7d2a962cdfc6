/*
 * Tags each line with its port in brackets and appends it under one mutex shared by all ports.
 */
#include "cli/PortSessionLog.h"

namespace cli {

void PortSessionLog::Append(const QString& port, const QString& line) {
  const QString text = QLatin1Char('[') + port + QStringLiteral("] ") + line;
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_log.Append(text);
}

}  // namespace cli
