#include "serial/UdevMonitor.h"

#include <libudev.h>
#include <unistd.h>

#include <cstring>

namespace {

// udev announces a device once it has made its links; where no udev runs (a
// container, a minimal system) the kernel's own announcement is all there is.
// libudev itself takes this file as the sign that udev runs.
const char* AnnouncementSource() { return access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel"; }

}  // namespace

CUdevMonitor::CUdevMonitor() {
  m_udev = udev_new();
  if (m_udev == nullptr) return;
  m_monitor = udev_monitor_new_from_netlink(m_udev, AnnouncementSource());
  if (m_monitor == nullptr) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0)
    return;
  // The monitor's socket is non-blocking: TakeEvents drains it and returns.
  m_fd = udev_monitor_get_fd(m_monitor);
}

CUdevMonitor::~CUdevMonitor() {
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  if (m_udev != nullptr) udev_unref(m_udev);
}

bool CUdevMonitor::TakeEvents() {
  if (m_fd < 0) return false;
  bool changed = false;
  while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
    const char* action = udev_device_get_action(device);
    if (action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
      changed = true;
    udev_device_unref(device);
  }
  return changed;
}
