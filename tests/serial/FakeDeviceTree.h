#pragma once
// A device tree built in a test: tty devices and the devices they hang from,
// with the attributes libudev would read from sysfs.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/DeviceTree.h"

struct FakeNode : IDeviceNode {
  std::string sysName, subsystem, devType, devNode;
  std::map<std::string, std::string> attributes;
  std::vector<std::string> links;
  std::shared_ptr<const FakeNode> parent;

  std::string SysName() const override { return sysName; }
  std::string Subsystem() const override { return subsystem; }
  std::string DevType() const override { return devType; }
  std::string DevNode() const override { return devNode; }
  std::string Attribute(const std::string& name) const override {
    const auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
  }
  std::vector<std::string> Links() const override { return links; }
  const IDeviceNode* Parent() const override { return parent.get(); }
};

using Node = std::shared_ptr<const FakeNode>;

// A device of subsystem (and devType) under parent.
inline Node Dev(const std::string& subsystem, const std::string& sysName, Node parent,
                std::map<std::string, std::string> attributes = {}, const std::string& devType = {}) {
  auto n = std::make_shared<FakeNode>();
  n->subsystem = subsystem;
  n->sysName = sysName;
  n->devType = devType;
  n->attributes = std::move(attributes);
  n->parent = std::move(parent);
  return n;
}

// A tty with its node in /dev.
inline Node Tty(const std::string& name, Node parent, std::map<std::string, std::string> attributes = {},
                std::vector<std::string> links = {}) {
  auto n = std::make_shared<FakeNode>();
  n->subsystem = "tty";
  n->sysName = name;
  n->devNode = "/dev/" + name;
  n->attributes = std::move(attributes);
  n->links = std::move(links);
  n->parent = std::move(parent);
  return n;
}

// A USB adapter: the device with its strings, one interface, and (for usb-serial
// drivers such as ftdi_sio) the port device the tty hangs from.
inline Node UsbPort(std::map<std::string, std::string> deviceAttributes, bool usbSerialLayer) {
  Node device = Dev("usb", "1-1", nullptr, std::move(deviceAttributes), "usb_device");
  Node interface = Dev("usb", "1-1:1.0", device, {}, "usb_interface");
  return usbSerialLayer ? Dev("usb-serial", "ttyUSB0", interface) : interface;
}

class FakeDeviceTree : public IDeviceTree {
 public:
  std::vector<Node> ttys;
  std::string problem;

  std::vector<std::unique_ptr<IDeviceNode>> TtyDevices(std::string* why) const override {
    std::vector<std::unique_ptr<IDeviceNode>> out;
    if (!problem.empty()) {
      *why = problem;
      return out;
    }
    for (const Node& t : ttys) out.push_back(std::make_unique<FakeNode>(*t));
    return out;
  }
};
