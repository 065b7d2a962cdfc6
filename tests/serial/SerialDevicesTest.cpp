// Which ttys the port list counts as serial devices, and how it names them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "serial/SerialDevices.h"
#include "serial/UdevDeviceTree.h"
#include "tests/serial/FakeDeviceTree.h"

namespace {

// USB attributes as the fake tree returns them. The description is built from the manufacturer,
// product and serial strings followed by the vendor and product ids.
const std::map<std::string, std::string> kFtdi = {
    {"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"},
    {"product", "FT232R USB UART"}, {"serial", "A1234567"}};
// Given to the tty as one of its links, and expected back as its byIdLink.
const char kFtdiById[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0";

// "/dev/tty1" ... "/dev/tty63".
bool IsVirtualConsole(const std::string& node) {
  // rfind(..., 0) == 0 is a prefix test, and size() > 8 makes sure node[8] exists. A digit right
  // after "/dev/tty" marks a console, so "/dev/tty1" matches while "/dev/ttyS0" and "/dev/ttyUSB0"
  // do not. The cast avoids passing a negative char to isdigit.
  return node.rfind("/dev/tty", 0) == 0 && node.size() > 8 && std::isdigit(static_cast<unsigned char>(node[8]));
}

// Keeps the listing's order, so the comparisons check the order as well as the contents.
std::vector<std::string> Nodes(const std::vector<SerialDevice>& devices) {
  std::vector<std::string> nodes;
  for (const SerialDevice& d : devices) nodes.push_back(d.devNode);
  return nodes;
}

// Left out are tty1, a virtual console; ttyS1, whose UART type is 0; and the console, which has no
// node. The rest come out sorted, with S2 before S10, which plain string order would reverse.
TEST(SerialDevices, HardwareCountsAndVirtualTerminalsDoNot) {
  const Node pnp = Dev("pnp", "00:00", nullptr);
  const Node platform = Dev("platform", "serial8250", nullptr);
  // The UART sits two serial-base levels above a pnp device; the description table reports such a
  // port as "(pnp)".
  const Node serialBase = Dev("serial-base", "00:00:0.0", Dev("serial-base", "00:00:0", pnp));
  FakeDeviceTree tree;
  tree.ttys = {
      Tty("tty1", nullptr),                                          // virtual console
      Tty("ttyS10", platform, {{"type", "4"}}),                      // a UART answered
      Tty("ttyS1", platform, {{"type", "0"}}),                       // an empty 8250 slot
      Tty("ttyUSB0", UsbPort(kFtdi, true), {}, {kFtdiById}),
      Tty("ttyS0", serialBase, {{"type", "4"}}),
      Tty("ttyS2", platform, {{"type", "4"}}),
      Tty("ttyACM0", UsbPort({{"idVendor", "2e8a"}, {"idProduct", "000a"}}, false)),
  };
  // Built by hand rather than with Tty, so it has no device node.
  auto console = std::make_shared<FakeNode>();
  console->subsystem = "tty";
  console->sysName = "console";
  console->parent = pnp;  // a tty without a node is nothing to open
  tree.ttys.push_back(console);

  // Set beforehand so that the empty value after a successful listing shows the problem was
  // cleared.
  std::string problem = "stale";
  const std::vector<SerialDevice> devices = ListSerialDevices(tree, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(Nodes(devices), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10",
                                                      "/dev/ttyUSB0"}));
}

// Once the tree reports a problem, even a valid ttyS0 is left out, and the tree's text is passed
// on word for word.
TEST(SerialDevices, AnUnreadableTreeListsNothingAndSaysWhy) {
  FakeDeviceTree tree;
  tree.ttys = {Tty("ttyS0", Dev("pnp", "00:00", nullptr), {{"type", "4"}})};
  tree.problem = "libudev cannot list the tty devices: Permission denied";
  std::string problem;
  EXPECT_TRUE(ListSerialDevices(tree, &problem).empty());
  EXPECT_EQ(problem, tree.problem);
}

struct DescribeCase {
  const char* name;
  Node tty;
  const char* description;
  // Empty when the device has no by-id link.
  const char* byId;
  const char* bus;
};

void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }

class DescribeTable : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTable, NamesTheDevice) {
  const DescribeCase& c = GetParam();
  FakeDeviceTree tree;
  tree.ttys = {c.tty};
  // The problem argument can be left out.
  const std::vector<SerialDevice> devices = ListSerialDevices(tree);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(DescribeSerialDevice(devices[0]), c.description);
  EXPECT_EQ(devices[0].byIdLink, c.byId);
  EXPECT_EQ(devices[0].bus, c.bus);
}

// The first tty has a by-path and a by-id link, and only the by-id one is kept. Without strings,
// the ids themselves stand in for the name. The serial number appears only when one is present. An
// unknown UART type prints its number, and a tty without a type is called "serial device".
const DescribeCase kDescribeCases[] = {
    {"UsbSerialAdapterWithItsStringsAndLink",
     Tty("ttyUSB0", UsbPort(kFtdi, true), {},
         {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", kFtdiById}),
     "FTDI FT232R USB UART, serial A1234567 (USB 0403:6001)", kFtdiById, "usb"},
    {"AcmDeviceWithoutSerialNumber",
     Tty("ttyACM0", UsbPort({{"idVendor", "2e8a"}, {"idProduct", "000a"}, {"manufacturer", "Raspberry Pi"},
                             {"product", "Pico"}},
                            false)),
     "Raspberry Pi Pico (USB 2e8a:000a)", "", "usb"},
    {"UsbAdapterWithoutStringsShowsItsIds",
     Tty("ttyUSB0", UsbPort({{"idVendor", "1a86"}, {"idProduct", "7523"}}, true)), "1a86 7523 (USB 1a86:7523)", "",
     "usb"},
    {"MotherboardUartBehindTheSerialCore",
     Tty("ttyS0", Dev("serial-base", "00:00:0.0", Dev("serial-base", "00:00:0", Dev("pnp", "00:00", nullptr))),
         {{"type", "4"}}),
     "16550A UART (pnp)", "", "pnp"},
    {"UartTypeTheTableDoesNotKnow", Tty("ttyS4", Dev("pci", "0000:03:00.0", nullptr), {{"type", "99"}}),
     "UART type 99 (pci)", "", "pci"},
    {"TtyWithoutUartType", Tty("ttyGS0", Dev("platform", "gadget", nullptr)), "serial device (platform)", "",
     "platform"},
};

INSTANTIATE_TEST_SUITE_P(SerialDevices, DescribeTable, ::testing::ValuesIn(kDescribeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The machine's own tree, whatever it holds: every device listed is a character
// device in /dev, named, and none is a virtual console.
TEST(SerialDevices, TheSystemTreeListsOnlyOpenableHardware) {
  // Runs against the machine's real udev tree, so it passes with any set of devices, including
  // none.
  std::string problem;
  const std::vector<SerialDevice> devices = ListSerialDevices(CUdevDeviceTree(), &problem);
  EXPECT_EQ(problem, "");
  for (const SerialDevice& d : devices) {
    SCOPED_TRACE(d.devNode);
    struct stat st {};
    // SCOPED_TRACE names the node when this fails, and the failure ends the test at that device.
    ASSERT_EQ(stat(d.devNode.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(d.bus.empty());
    EXPECT_FALSE(DescribeSerialDevice(d).empty());
    EXPECT_FALSE(IsVirtualConsole(d.devNode));
  }
}

}  // namespace
