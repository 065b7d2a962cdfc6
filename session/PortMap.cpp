/*
 * Gives the serial link a device path for each COM<n> key, n from 1 to CSerialLink::kPortCount,
 * found in the port section; absent keys leave that path untouched.
 */
#include "session/PortMap.h"

#include <QByteArray>

#include "serial/SerialLink.h"
#include "session/PrivateProfile.h"

namespace {
constexpr char kPortsSection[] = "Ports";
}  // namespace

void LoadPortMap(const CPrivateProfile& ini, CSerialLink& link) {
  for (int n = 1; n <= CSerialLink::kPortCount; ++n) {
    const QByteArray key = "COM" + QByteArray::number(n);
    if (ini.Has(kPortsSection, key.constData()))
      link.SetPortPath(n, ini.GetString(kPortsSection, key.constData(), {}).toStdString());
  }
}
