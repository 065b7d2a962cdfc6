#pragma once
// The part of the system's device tree that the port list reads: the devices of
// the tty class and, above each, the devices it hangs from. libudev provides the
// real tree (serial/UdevDeviceTree.h); a test can build one of its own.

#include <memory>
#include <string>
#include <vector>

class IDeviceNode {
 public:
  virtual ~IDeviceNode() = default;
  virtual std::string SysName() const = 0;    // "ttyUSB0", "1-1.2", "00:00"
  virtual std::string Subsystem() const = 0;  // "tty", "usb-serial", "usb", "pnp", ...
  virtual std::string DevType() const = 0;    // "usb_device", "usb_interface", or empty
  virtual std::string DevNode() const = 0;    // "/dev/ttyUSB0", or empty
  // A sysfs attribute without its trailing newline; empty when there is none.
  virtual std::string Attribute(const std::string& name) const = 0;
  // The other names of the device node (/dev/serial/by-id/..., by-path, ...).
  virtual std::vector<std::string> Links() const = 0;
  // The device this one hangs from; nullptr at the top or for a virtual device.
  virtual const IDeviceNode* Parent() const = 0;
};

class IDeviceTree {
 public:
  virtual ~IDeviceTree() = default;
  // Every device of the tty class; an empty list with *problem set when the
  // tree cannot be read.
  virtual std::vector<std::unique_ptr<IDeviceNode>> TtyDevices(std::string* problem) const = 0;
};
