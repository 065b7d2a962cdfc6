/*
 * Formats the configured ports and the serial devices present as aligned plain text.
 */
#include "cli/PortListing.h"

#include <algorithm>
#include <array>

namespace cli {

namespace {

using Row = std::array<std::string, 4>;

std::string Table(const std::vector<Row>& rows) {
  std::array<size_t, 4> width{};
  for (const Row& r : rows)
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  std::string text;
  for (const Row& r : rows) {
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      line += r[c];
      // Every column but the last is padded to its widest cell plus two blanks.
      if (c + 1 < r.size()) line += std::string(width[c] - r[c].size() + 2, ' ');
    }
    // Trailing blanks are cut; an all-blank line empties, since npos + 1 is 0.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

std::string PortDescription(const PortEntry& e) {
  std::string text = e.Description();
  // The device node is added only when a serial entry's path differs from it, as with a symbolic
  // link.
  if (e.state == PortEntry::State::Serial && e.device.devNode != e.path) text += " [" + e.device.devNode + "]";
  return text;
}

}  // namespace

std::string FormatPortListing(const std::vector<PortEntry>& ports, const std::vector<SerialDevice>& present) {
  std::vector<Row> rows{{"Port", "Device", "Present", "Description"}};
  for (const PortEntry& e : ports) rows.push_back({e.name, e.path, e.Present() ? "yes" : "no", PortDescription(e)});
  std::string text = Table(rows);

  // With nothing present the table is followed by a note rather than an empty list.
  if (present.empty()) return text + "\nNo serial devices are present.\n";
  text += "\nSerial devices present:\n";
  for (const SerialDevice& d : present) {
    text += "  " + d.devNode + "  " + DescribeSerialDevice(d) + "\n";
    if (!d.byIdLink.empty()) text += "    " + d.byIdLink + "\n";
  }
  return text;
}

}  // namespace cli
