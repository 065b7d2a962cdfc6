/*
 * Builds one entry per COM name by matching the path the mapping gives it against the serial
 * devices present, and otherwise checking whether that path is a pseudo-terminal. The entry's
 * state then chooses the description and the tooltip text. A path that matches neither test stays
 * Absent.
 */
#include "serial/PortCatalogue.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "serial/SerialLink.h"

namespace {

// Pseudo-terminal slaves (/dev/pts/N) live outside the device tree; the kernel
// gives them the character majors 136..143.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

bool IsPseudoTerminal(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a mapped link that leads to /dev/pts/3 also counts as a
  // pseudo-terminal.
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return major(st.st_rdev) >= kFirstPtyMajor && major(st.st_rdev) <= kLastPtyMajor;
}

const SerialDevice* DeviceFor(const std::string& path, const std::vector<SerialDevice>& present) {
  std::error_code ec;
  // When canonical fails (for example, the path does not exist), ec is set and only the literal
  // comparisons with the node and the links decide.
  const std::string resolved = std::filesystem::canonical(path, ec).string();
  for (const SerialDevice& d : present) {
    if (path == d.devNode || (!ec && resolved == d.devNode)) return &d;
    if (std::find(d.links.begin(), d.links.end(), path) != d.links.end()) return &d;
  }
  return nullptr;
}

}  // namespace

std::string PortEntry::Description() const {
  switch (state) {
    case State::Serial: return DescribeSerialDevice(device);
    case State::PseudoTerminal: return "pseudo-terminal, no hardware";
    case State::Absent: break;
  }
  return {};
}

std::vector<PortEntry> CataloguePorts(const CSerialLink& mapping, const std::vector<SerialDevice>& present) {
  std::vector<PortEntry> entries;
  for (int n = 1; n <= CSerialLink::kPortCount; ++n) {
    PortEntry e;
    e.name = "COM" + std::to_string(n);
    e.path = mapping.PortPath(n);
    // A serial-device match takes precedence; the pseudo-terminal test runs only for paths that
    // match no device.
    if (const SerialDevice* d = DeviceFor(e.path, present)) {
      e.state = PortEntry::State::Serial;
      e.device = *d;
    } else if (IsPseudoTerminal(e.path)) {
      e.state = PortEntry::State::PseudoTerminal;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string PortTooltip(const PortEntry& e) {
  if (!e.Present()) return e.path + ": not present";
  std::string text = e.path + ": present";
  // The real node is named only when the mapped path is a different name for it, such as a by-id
  // link.
  if (e.state == PortEntry::State::Serial && e.device.devNode != e.path) text += " as " + e.device.devNode;
  text += "\n" + e.Description();
  if (e.state == PortEntry::State::Serial && !e.device.byIdLink.empty() && e.device.byIdLink != e.path)
    text += "\n" + e.device.byIdLink;
  return text;
}
