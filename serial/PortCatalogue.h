#pragma once
// COM1..COM8 as the user sees them: the device each name stands for, and
// whether that device is there now and what it is.

#include <string>
#include <vector>

#include "serial/SerialDevices.h"

class CSerialLink;

struct PortEntry {
  enum class State { Absent, Serial, PseudoTerminal };
  std::string name;     // "COM1"
  std::string path;     // the device path the Ports mapping gives the name
  State state = State::Absent;
  SerialDevice device;  // State::Serial: the device behind path

  bool Present() const { return state != State::Absent; }
  // What is behind the path, when something is: the serial device's description,
  // or that a pseudo-terminal (such as a board twin's) has no hardware.
  std::string Description() const;
};

// One entry per COM name, in order. A path stands for a serial device when it is
// its node, one of its links, or a symbolic link that leads to its node.
std::vector<PortEntry> CataloguePorts(const CSerialLink& mapping, const std::vector<SerialDevice>& present);

// The port list's tooltip: "/dev/ttyS0: present\n16550A UART (pnp)" or
// "/dev/ttyUSB0: not present".
std::string PortTooltip(const PortEntry& entry);
