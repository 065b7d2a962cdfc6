/*
 * Backs the engine's serial link with the in-process virtual line. Open, close, line settings,
 * reads, writes, waits and the queued count all go to Line(). Open and Close also keep the base
 * class's port number, names, error text and open flag up to date.
 */
#include "tests/fuzz/VirtualSerialLink.h"

#include <string>

#include "tests/fuzz/VirtualLine.h"

namespace fuzz {

CVirtualSerialLink::CVirtualSerialLink() {
  // Each port from 1 to kPortCount gets a path such as "virtual:3", which Open copies into
  // m_strDevicePath.
  for (int n = 1; n <= kPortCount; ++n) SetPortPath(n, "virtual:" + std::to_string(n));
}

// m_hPort stays -1: the base class has no descriptor to give back.
CVirtualSerialLink::~CVirtualSerialLink() = default;

int CVirtualSerialLink::Open(uint16_t portNumber, uint32_t) {
  m_nPortNumber = portNumber;
  m_strPortName = "COM" + std::to_string(portNumber);
  m_strDevicePath = PortPath(portNumber);
  m_strLastError.clear();
  // Cleared before the attempt, so a refused open leaves the link closed with only the error text
  // set.
  m_bOpen = 0;
  if (!Line().Open()) {
    m_strLastError = m_strDevicePath + ": the virtual line refused to open";
    return 0;
  }
  m_bOpen = 1;
  return 1;
}

int CVirtualSerialLink::Close() {
  m_bOpen = 0;
  Line().Close();
  return 1;
}

int CVirtualSerialLink::SetLineSettings(uint32_t, int, int, int) {
  return Line().ApplySettings() ? 1 : 0;
}

int CVirtualSerialLink::Write(const void* buffer, int count) {
  return Line().Write(static_cast<const uint8_t*>(buffer), count);
}

int CVirtualSerialLink::Read(void* buffer, int count) { return Line().Read(static_cast<uint8_t*>(buffer), count); }

bool CVirtualSerialLink::WaitForInput(int timeoutMs, int wakeFd) { return Line().WaitForInput(timeoutMs, wakeFd); }

int CVirtualSerialLink::Queued() const { return Line().Pending(); }

}  // namespace fuzz
