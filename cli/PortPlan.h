#pragma once
// Which device each --port stands for, and the refusal of a device named twice.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class CSerialLink;

namespace cli {

struct PlannedPort {
  QString name;        // as the user named it: "COM3" or the device path
  int comNumber = 1;   // the engine's port number: the COM number, or 1 for a path
  std::string device;  // the device path that will be opened
};

struct PortPlan {
  std::vector<PlannedPort> ports;
  QString error;  // bad name, a device named twice or one that is no serial device; empty when the plan holds
};

// names: the --port values; mapping: a link whose COM1..COM8 paths are the
// settings file's "Ports" section (or the defaults).
PortPlan PlanPorts(const QStringList& names, const CSerialLink& mapping);

// What makes two paths the same device: the device number of a character device,
// the inode of another existing file, else the cleaned absolute path.
std::string DeviceIdentity(const std::string& path);

}  // namespace cli
