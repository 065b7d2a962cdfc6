// CSerialLink and MsClock of the fuzz build: every member goes to the virtual line.
#include "serial/MsClock.h"
#include "serial/SerialLink.h"
#include "tests/fuzz/VirtualLine.h"

using fuzz::Line;

namespace {
constexpr int kVirtualHandle = 3;
}

int64_t MsClock() { return Line().Now(); }

CSerialLink::CSerialLink() {
  for (int n = 1; n <= kPortCount; ++n) m_portPaths[n - 1] = DefaultPortPath(n);
}

CSerialLink::~CSerialLink() = default;

std::string CSerialLink::DefaultPortPath(int portNumber) {
  return "virtual:" + std::to_string(portNumber);
}

void CSerialLink::SetPortPath(int portNumber, const std::string& path) {
  if (portNumber >= 1 && portNumber <= kPortCount) m_portPaths[portNumber - 1] = path;
}

std::string CSerialLink::PortPath(int portNumber) const {
  return portNumber >= 1 && portNumber <= kPortCount ? m_portPaths[portNumber - 1] : std::string();
}

int CSerialLink::Open(uint16_t portNumber, uint32_t /*baudRate*/) {
  m_nPortNumber = portNumber;
  m_strPortName = "COM" + std::to_string(portNumber);
  m_strDevicePath = PortPath(portNumber);
  m_strLastError.clear();
  m_bOpen = 0;
  m_hPort = -1;
  if (!Line().Open()) {
    m_strLastError = m_strDevicePath + ": the virtual line refused to open";
    return 0;
  }
  m_hPort = kVirtualHandle;
  m_bOpen = 1;
  return 1;
}

int CSerialLink::Close() {
  m_bOpen = 0;
  m_hPort = -1;
  Line().Close();
  return 1;
}

int CSerialLink::SetLineSettings(uint32_t, int, int, int) { return Line().ApplySettings() ? 1 : 0; }

int CSerialLink::Write(const void* buffer, int count) {
  return Line().Write(static_cast<const uint8_t*>(buffer), count);
}

int CSerialLink::Read(void* buffer, int count) { return Line().Read(static_cast<uint8_t*>(buffer), count); }

bool CSerialLink::WaitForInput(int timeoutMs) { return Line().WaitForInput(timeoutMs); }
