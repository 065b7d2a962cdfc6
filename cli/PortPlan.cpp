/*
 * Turns the --port values into the devices to open, refusing at the first value that is badly
 * named, repeats a device or is no serial device; the plan then holds only that error.
 * DeviceIdentity gives each device a key under which two paths to it compare equal.
 */
#include "cli/PortPlan.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include "cli/PortChecks.h"
#include "serial/SerialLink.h"

namespace cli {

std::string DeviceIdentity(const std::string& path) {
  struct stat st {};
  // stat() follows links: /dev/serial/by-id/... and /dev/ttyUSB0 meet here.
  if (stat(path.c_str(), &st) == 0) {
    // Keyed by device number, so /dev/ttyUSB0 and a by-id link to it clash.
    if (S_ISCHR(st.st_mode)) return "rdev:" + std::to_string(st.st_rdev);
    return "inode:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  // No file to stat: the cleaned absolute path is the key.
  return "path:" + QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath()).toStdString();
}

PortPlan PlanPorts(const QStringList& names, const CSerialLink& mapping) {
  // Case-insensitive: "com3" becomes "COM3"; "COM9" has no slash and is refused.
  static const QRegularExpression comName(QStringLiteral("^COM([1-8])$"),
                                          QRegularExpression::CaseInsensitiveOption);
  PortPlan plan;
  std::vector<std::string> identities;
  for (const QString& given : names) {
    PlannedPort port;
    const QRegularExpressionMatch com = comName.match(given);
    if (com.hasMatch()) {
      port.comNumber = com.captured(1).toInt();
      port.name = QStringLiteral("COM%1").arg(port.comNumber);
      port.device = mapping.PortPath(port.comNumber);
    } else if (given.contains(QLatin1Char('/'))) {
      port.name = given;
      // A path is COM1 of its own engine.
      port.comNumber = 1;
      port.device = given.toStdString();
    } else {
      plan.error = QStringLiteral("--port %1: name a port COM1..COM8 or a device path such as /dev/ttyUSB0").arg(given);
      return plan;
    }
    const std::string identity = DeviceIdentity(port.device);
    // identities[i] belongs to plan.ports[i]: both grow together once a port passes every check.
    for (size_t i = 0; i < identities.size(); ++i) {
      if (identities[i] == identity) {
        plan.error = QStringLiteral("--port %1 and --port %2 are the same device (%3)")
                         .arg(plan.ports[i].name, port.name, QString::fromStdString(port.device));
        return plan;
      }
    }
    if (const QString problem = NotASerialDevice(port.device); !problem.isEmpty()) {
      plan.error = QStringLiteral("--port %1: %2").arg(port.name, problem);
      return plan;
    }
    identities.push_back(identity);
    plan.ports.push_back(port);
  }
  return plan;
}

}  // namespace cli
