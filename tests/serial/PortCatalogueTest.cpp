// What each COM name stands for now: its device, present or not, and what it is.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "serial/PortCatalogue.h"
#include "serial/SerialLink.h"
#include "tests/support/SampleAdapter.h"

namespace {

// A pseudo-terminal pair held open for the test (a board twin's kind of port).
class PseudoTerminal {
 public:
  // The master is opened with O_NOCTTY so the test process does not take the terminal as its
  // controlling one. The slave path is filled only when granting and unlocking both succeed, so an
  // empty Slave() marks a pair that could not be set up. The path is copied into a string at once
  // because ptsname returns a static buffer.
  PseudoTerminal() : m_master(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) m_slave = ptsname(m_master);
  }
  // Only the master descriptor is held, so closing it ends the pair; the slave path names nothing
  // once this object is gone, so it must outlive the catalogue call.
  ~PseudoTerminal() {
    if (m_master >= 0) close(m_master);
  }
  const std::string& Slave() const { return m_slave; }

 private:
  int m_master;
  std::string m_slave;
};

struct CatalogueCase {
  const char* name;
  const char* path;  // "{pty}", "{link}" and "{node}" stand for the test's files
  PortEntry::State state;
  // The expected tooltip text; every occurrence of "{path}" and "{node}" in it is replaced before
  // the comparison.
  const char* tooltip;
};

// Lets the test runner print a case by its name rather than as raw bytes.
void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.name; }

class CatalogueTable : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(CatalogueTable, SaysWhatIsBehindTheName) {
  const CatalogueCase& c = GetParam();
  // A stand-in device node in a folder of our own, and a link to it such as a
  // user might put in the Ports section.
  char folder[] = "/tmp/morvex-catalogue-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so folder holds the real directory name from here on;
  // nullptr means no directory was made.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path dir(folder);
  const std::string node = (dir / "ttyUSB0").string();
  // A regular file holding one byte, so the path exists; what it is described as comes from the
  // adapter list handed to CataloguePorts below.
  std::ofstream(node).put('\0');
  // The catalogue resolves this link to the node, which is why its tooltip reads "present as
  // {node}".
  std::filesystem::create_symlink(node, dir / "board");
  PseudoTerminal pty;
  ASSERT_FALSE(pty.Slave().empty());

  std::string path = c.path;
  // Each mark is replaced at its first occurrence only, for example "{link}" becomes the folder's
  // "board".
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{pty}", pty.Slave()},
                                    {"{link}", (dir / "board").string()}, {"{node}", node}})
    if (path.find(mark) != std::string::npos) path.replace(path.find(mark), mark.size(), value);
  CSerialLink mapping;
  // Only COM4 is mapped, and the entries run COM1 upward from index zero, so its entry is
  // entries[3].
  mapping.SetPortPath(4, path);
  const std::vector<PortEntry> entries = CataloguePorts(mapping, {SampleAdapter(node)});

  // There is one entry for every COM name, whatever is behind it.
  ASSERT_EQ(entries.size(), size_t{CSerialLink::kPortCount});
  const PortEntry& e = entries[3];
  EXPECT_EQ(e.name, "COM4");
  EXPECT_EQ(e.path, path);
  EXPECT_EQ(e.state, c.state);
  std::string tooltip = c.tooltip;
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{path}", path}, {"{node}", node}})
    while (tooltip.find(mark) != std::string::npos) tooltip.replace(tooltip.find(mark), mark.size(), value);
  EXPECT_EQ(PortTooltip(e), tooltip);
  // The device details are checked only for a serial port; for the other states they are not
  // looked at.
  if (c.state == PortEntry::State::Serial) {
    EXPECT_EQ(e.device.devNode, node);
  }
  std::filesystem::remove_all(dir);
}

// The by-id case uses the link path itself, so its tooltip leaves out the by-id line that the
// other serial cases add. /dev/null exists but is absent from the device list, so it counts as not
// present.
const CatalogueCase kCatalogueCases[] = {
    {"TheDeviceNodeItself", "{node}", PortEntry::State::Serial,
     "{path}: present\nFTDI FT232R USB UART, serial A1234567 (USB 0403:6001)\n"
     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0"},
    {"ItsByIdLinkAsUdevReportsIt", kSampleById, PortEntry::State::Serial,
     "{path}: present as {node}\nFTDI FT232R USB UART, serial A1234567 (USB 0403:6001)"},
    {"ASymbolicLinkOfTheUsersOwn", "{link}", PortEntry::State::Serial,
     "{path}: present as {node}\nFTDI FT232R USB UART, serial A1234567 (USB 0403:6001)\n"
     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0"},
    {"APseudoTerminalIsThereWithoutHardware", "{pty}", PortEntry::State::PseudoTerminal,
     "{path}: present\npseudo-terminal, no hardware"},
    {"NothingAtThePath", "/nonexistent/ttyUSB7", PortEntry::State::Absent, "{path}: not present"},
    {"ACharacterDeviceThatIsNoSerialPort", "/dev/null", PortEntry::State::Absent, "{path}: not present"},
};

INSTANTIATE_TEST_SUITE_P(PortCatalogue, CatalogueTable, ::testing::ValuesIn(kCatalogueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only COM2 is mapped and the device list is empty; every other name falls back to
// DefaultPortPath(n).
TEST(PortCatalogue, EveryNameKeepsItsMappedOrDefaultDevice) {
  CSerialLink mapping;
  mapping.SetPortPath(2, "/dev/ttyUSB9");
  const std::vector<PortEntry> entries = CataloguePorts(mapping, {});
  ASSERT_EQ(entries.size(), size_t{CSerialLink::kPortCount});
  for (int n = 1; n <= CSerialLink::kPortCount; ++n) {
    EXPECT_EQ(entries[n - 1].name, "COM" + std::to_string(n));
    EXPECT_EQ(entries[n - 1].path, n == 2 ? "/dev/ttyUSB9" : CSerialLink::DefaultPortPath(n));
  }
}

}  // namespace
