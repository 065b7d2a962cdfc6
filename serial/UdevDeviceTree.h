#pragma once
// The system's device tree as libudev shows it (sysfs, and udev's links such as
// /dev/serial/by-id when udev runs).

#include "serial/DeviceTree.h"

class CUdevDeviceTree : public IDeviceTree {
 public:
  std::vector<std::unique_ptr<IDeviceNode>> TtyDevices(std::string* problem) const override;
};
