/*
 * Turns the tty devices of a device tree into SerialDevice records. Counts drops ttys that have no
 * node, no parent, or UART type "0". Describe fills in the names and links, then walks up the
 * parents for USB strings or the bus. ListSerialDevices sorts the result by a natural key, and
 * DescribeSerialDevice renders one record as the user's line.
 */
#include "serial/SerialDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <tuple>

#include "serial/DeviceTree.h"

namespace {

constexpr char kByIdDirectory[] = "/dev/serial/by-id/";
// Devices between a tty and the hardware it belongs to, named after the tty.
constexpr const char* kSerialLayers[] = {"serial-base", "usb-serial"};

// The kernel's UART type numbers (serial_core.h) for the chips seen on PCs.
constexpr const char* kUartTypes[] = {
    "", "8250", "16450", "16550", "16550A", "Cirrus", "16650", "16650V2", "16750", "Startech", "16C950",
};

std::string UartName(const std::string& number) {
  const int type = std::atoi(number.c_str());
  // For example, "4" gives "16550A UART". An out-of-table or unparseable number gives "UART type"
  // followed by the number as it stands.
  if (type > 0 && type < static_cast<int>(std::size(kUartTypes))) return std::string(kUartTypes[type]) + " UART";
  return "UART type " + number;
}

bool IsSerialLayer(const std::string& subsystem) {
  return std::find(std::begin(kSerialLayers), std::end(kSerialLayers), subsystem) != std::end(kSerialLayers);
}

// The USB device above the tty (not its interface): it carries the strings.
const IDeviceNode* UsbDeviceAbove(const IDeviceNode& tty) {
  for (const IDeviceNode* p = tty.Parent(); p != nullptr; p = p->Parent())
    if (p->Subsystem() == "usb" && p->DevType() == "usb_device") return p;
  return nullptr;
}

std::string BusOf(const IDeviceNode& tty) {
  for (const IDeviceNode* p = tty.Parent(); p != nullptr; p = p->Parent())
    if (!p->Subsystem().empty() && !IsSerialLayer(p->Subsystem())) return p->Subsystem();
  return {};
}

SerialDevice Describe(const IDeviceNode& tty) {
  SerialDevice d;
  d.devNode = tty.DevNode();
  d.links = tty.Links();
  // Sorting first makes the chosen by-id link the same whatever order the tree lists the links in.
  std::sort(d.links.begin(), d.links.end());
  for (const std::string& link : d.links)
    if (link.rfind(kByIdDirectory, 0) == 0) {
      d.byIdLink = link;
      break;
    }
  if (const IDeviceNode* usb = UsbDeviceAbove(tty)) {
    d.bus = "usb";
    const std::string vendorId = usb->Attribute("idVendor");
    const std::string productId = usb->Attribute("idProduct");
    d.vendor = usb->Attribute("manufacturer");
    // A missing manufacturer or product string falls back to the numeric id; usbId is set only
    // when the vendor id is known.
    if (d.vendor.empty()) d.vendor = vendorId;
    d.model = usb->Attribute("product");
    if (d.model.empty()) d.model = productId;
    d.serialNumber = usb->Attribute("serial");
    if (!vendorId.empty()) d.usbId = vendorId + ":" + productId;
  } else {
    d.bus = BusOf(tty);
  }
  const std::string type = tty.Attribute("type");
  if (!type.empty() && type != "0") d.uart = UartName(type);
  return d;
}

bool Counts(const IDeviceNode& tty) {
  if (tty.DevNode().empty() || tty.Parent() == nullptr) return false;
  return tty.Attribute("type") != "0";
}

// "ttyS2" before "ttyS10": the name without its number first, then the number.
std::tuple<std::string, size_t, std::string> NaturalKey(const std::string& node) {
  size_t digits = node.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(node[digits - 1]))) --digits;
  const std::string number = node.substr(digits);
  return {node.substr(0, digits), number.size(), number};
}

}  // namespace

std::vector<SerialDevice> ListSerialDevices(const IDeviceTree& tree, std::string* problem) {
  std::string why;
  std::vector<SerialDevice> devices;
  for (const auto& tty : tree.TtyDevices(&why))
    if (Counts(*tty)) devices.push_back(Describe(*tty));
  std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
    return NaturalKey(a.devNode) < NaturalKey(b.devNode);
  });
  // The tree's problem text is passed on even when some devices were listed.
  if (problem != nullptr) *problem = why;
  return devices;
}

std::string DescribeSerialDevice(const SerialDevice& d) {
  const std::string on = d.bus.empty() ? std::string() : " (" + d.bus + ")";
  if (d.bus == "usb") {
    std::string text = d.vendor;
    if (!d.model.empty()) text += (text.empty() ? "" : " ") + d.model;
    if (!d.serialNumber.empty()) text += ", serial " + d.serialNumber;
    // For example, vendor "FTDI", model "FT232R", no serial number and usbId "0403:6001" give
    // "FTDI FT232R (USB 0403:6001)".
    return text + " (USB" + (d.usbId.empty() ? "" : " " + d.usbId) + ")";
  }
  if (!d.uart.empty()) return d.uart + on;
  return "serial device" + on;
}
