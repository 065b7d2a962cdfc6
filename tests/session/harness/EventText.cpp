/*
 * Helpers over recorded strings and images: time masking, the tail of a list, and XOR of
 * little-endian words.
 */
#include "tests/session/harness/EventText.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>

std::vector<std::string> MaskTimes(std::vector<std::string> events) {
  // Optional spaces, digits, a dot, one digit and "s": "( 1.2s)" becomes "(#)".
  static const QRegularExpression kSeconds(QStringLiteral("\\s*\\d+\\.\\ds"));
  for (std::string& e : events)
    e = QString::fromStdString(e).replace(kSeconds, QStringLiteral("#")).toStdString();
  return events;
}

std::vector<std::string> Tail(const std::vector<std::string>& events, size_t n) {
  return {events.end() - static_cast<long>(std::min(n, events.size())), events.end()};
}

uint32_t WordXor(const std::vector<uint8_t>& data) {
  uint32_t x = 0;
  for (size_t i = 0; i < data.size(); ++i) x ^= uint32_t{data[i]} << (8 * (i % 4));
  return x;
}
