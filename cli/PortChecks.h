#pragma once
// Whether a port's device can be a serial line at all, found out without
// sending anything and without waiting: a regular file, a folder, /dev/null
// and the like are refused before any port is touched.

#include <QString>

#include <string>

namespace cli {

// Why device can be no serial line; empty when it is a terminal device or
// cannot be looked at now (missing, busy, not permitted: the port's own
// opening reports those, as a port that could not be opened).
QString NotASerialDevice(const std::string& device);

}  // namespace cli
