#pragma once
// One USB-serial adapter as the port list sees it, for the tests of the port
// list in each front end.

#include <string>

#include "serial/SerialDevices.h"

inline constexpr char kSampleById[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0";
inline constexpr char kSampleDescription[] = "FTDI FT232R USB UART, serial A1234567 (USB 0403:6001)";

// An FTDI FT232R adapter whose node is devNode, with its by-id link.
inline SerialDevice SampleAdapter(const std::string& devNode = "/dev/ttyUSB0") {
  SerialDevice d;
  d.devNode = devNode;
  d.byIdLink = kSampleById;
  d.links = {kSampleById, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"};
  d.bus = "usb";
  d.vendor = "FTDI";
  d.model = "FT232R USB UART";
  d.serialNumber = "A1234567";
  d.usbId = "0403:6001";
  return d;
}
