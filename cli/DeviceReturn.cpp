#include "cli/DeviceReturn.h"

#include <sys/stat.h>
#include <unistd.h>

#include "serial/UdevMonitor.h"

namespace cli {

DeviceReturn::DeviceReturn() = default;
DeviceReturn::~DeviceReturn() = default;

bool DeviceReturn::Present(const std::string& device) {
  struct stat st{};
  // A node that udev has not yet given its group is not back yet.
  return stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && access(device.c_str(), R_OK | W_OK) == 0;
}

int DeviceReturn::Fd() {
  if (!m_monitor) m_monitor = std::make_unique<CUdevMonitor>();
  return m_monitor->Fd();
}

void DeviceReturn::Take() {
  if (m_monitor) m_monitor->TakeEvents();
}

}  // namespace cli
