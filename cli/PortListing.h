#pragma once
// morvex-cli --list-ports: COM1..COM8 with their devices, then every serial
// device present (so that a new adapter can be given a name in "Ports").

#include <string>
#include <vector>

#include "serial/PortCatalogue.h"

namespace cli {

std::string FormatPortListing(const std::vector<PortEntry>& ports, const std::vector<SerialDevice>& present);

}  // namespace cli
