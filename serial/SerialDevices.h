#pragma once
// The serial devices the system offers now, each with a line that tells the
// user what it is: a USB adapter's vendor, model and serial number, or the
// kind of UART and the bus it sits on.

#include <string>
#include <vector>

class IDeviceTree;

struct SerialDevice {
  std::string devNode;              // "/dev/ttyUSB0"
  std::string byIdLink;             // "/dev/serial/by-id/usb-FTDI_...", or empty
  std::vector<std::string> links;   // every other name of the node
  std::string bus;                  // "usb", "pnp", "platform", "pci", ...
  std::string vendor;               // USB: the manufacturer string, else the vendor id
  std::string model;                // USB: the product string, else the product id
  std::string serialNumber;         // USB: when the adapter has one
  std::string usbId;                // USB: "0403:6001"
  std::string uart;                 // "16550A UART", when the serial core reports one
};

// A tty counts when it hangs from a device on a bus (virtual consoles and
// pseudo-terminals do not) and, where the serial core reports a UART type, a
// UART answered there (the 8250 driver keeps slots that no chip fills).
// Sorted by device node, ttyS2 before ttyS10.
std::vector<SerialDevice> ListSerialDevices(const IDeviceTree& tree, std::string* problem = nullptr);

// "FTDI FT232R USB UART, serial A1234567 (USB 0403:6001)" or "16550A UART (pnp)".
std::string DescribeSerialDevice(const SerialDevice& device);
