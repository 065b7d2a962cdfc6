// morvex-cli --list-ports: the table of COM names and the serial devices present.
#include <gtest/gtest.h>

#include "cli/PortListing.h"
#include "serial/SerialLink.h"
#include "serial/UdevDeviceTree.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/StationBench.h"
#include "tests/support/SampleAdapter.h"

namespace {

// Formats a fixed listing so that exact text can be compared. Each column is padded to its widest
// entry plus two spaces. A Serial or PseudoTerminal entry shows "yes" and a description, while an
// Absent one shows "no" and nothing after it. Devices present are listed afterwards, each followed
// on an indented line by its by-id link when it has one.
TEST(ListPorts, TheTableLinesUpItsColumns) {
  const SerialDevice ftdi = SampleAdapter();
  SerialDevice uart;
  uart.devNode = "/dev/ttyS0";
  uart.bus = "pnp";
  uart.uart = "16550A UART";

  // One entry for each of the three states, so every kind of row appears.
  std::vector<PortEntry> ports(3);
  ports[0] = {"COM1", ftdi.byIdLink, PortEntry::State::Serial, ftdi};
  ports[1] = {"COM2", "/dev/ttyACM0", PortEntry::State::Absent, {}};
  ports[2] = {"COM3", "/dev/pts/4", PortEntry::State::PseudoTerminal, {}};
  EXPECT_EQ(cli::FormatPortListing(ports, {uart, ftdi}),
            "Port  Device                                                          Present  Description\n"
            "COM1  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0  yes      "
            "FTDI FT232R USB UART, serial A1234567 (USB 0403:6001) [/dev/ttyUSB0]\n"
            "COM2  /dev/ttyACM0                                                    no\n"
            "COM3  /dev/pts/4                                                      yes      "
            "pseudo-terminal, no hardware\n"
            "\n"
            "Serial devices present:\n"
            "  /dev/ttyS0  16550A UART (pnp)\n"
            "  /dev/ttyUSB0  FTDI FT232R USB UART, serial A1234567 (USB 0403:6001)\n"
            "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0\n");
  // With one short device name the Device column narrows to fit it. With no devices present, the
  // listing closes with a line that says so.
  EXPECT_EQ(cli::FormatPortListing({ports[1]}, {}),
            "Port  Device        Present  Description\n"
            "COM2  /dev/ttyACM0  no\n"
            "\n"
            "No serial devices are present.\n");
}

// The real program on this machine: the Ports mapping of the window's settings,
// and whatever serial hardware the system has (perhaps none).
TEST(ListPorts, TheProgramPrintsTheMappingAndTheDevicesPresent) {
  StationBench bench;
  SilentLine line;
  ASSERT_FALSE(line.Port().isEmpty());
  // COM1 points at a live pseudo-terminal and COM2 at a path that does not exist. The other COM
  // names keep their default paths.
  bench.WritePorts({QStringLiteral("COM1=") + line.Port(), QStringLiteral("COM2=/nonexistent/ttyUSB7")});

  const CliResult result = RunCli({QStringLiteral("--list-ports")}, bench.Env());
  EXPECT_EQ(result.status, 0) << result.err.toStdString();
  EXPECT_EQ(result.err, QString());
  const QStringList lines = result.out.split(QLatin1Char('\n'));
  // The lines are indexed directly below, so enough of them must exist first.
  ASSERT_GE(lines.size(), 10);
  // simplified() collapses the padding, so these checks do not depend on column widths.
  EXPECT_EQ(lines[0].simplified(), QStringLiteral("Port Device Present Description"));
  EXPECT_EQ(lines[1].simplified(), QStringLiteral("COM1 ") + line.Port() + " yes pseudo-terminal, no hardware");
  EXPECT_EQ(lines[2].simplified(), QStringLiteral("COM2 /nonexistent/ttyUSB7 no"));
  // lines[n] is the row for COMn, since the heading takes lines[0].
  for (int n = 3; n <= CSerialLink::kPortCount; ++n) {
    const QString device = QString::fromStdString(CSerialLink::DefaultPortPath(n));
    EXPECT_TRUE(lines[n].startsWith(QStringLiteral("COM%1  %2").arg(n).arg(device))) << lines[n].toStdString();
  }

  // Enumerates the devices with the same functions this test can call. The check then holds on
  // machines with serial hardware and on machines without it.
  const std::vector<SerialDevice> present = ListSerialDevices(CUdevDeviceTree());
  if (present.empty()) {
    EXPECT_TRUE(result.out.endsWith(QStringLiteral("\nNo serial devices are present.\n")));
  }
  for (const SerialDevice& d : present)
    EXPECT_TRUE(result.out.contains(QString::fromStdString("\n  " + d.devNode + "  " + DescribeSerialDevice(d) + "\n")))
        << d.devNode;
}

}  // namespace
