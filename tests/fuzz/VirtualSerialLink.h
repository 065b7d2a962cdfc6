#pragma once
// The engine's serial link on the virtual line: every line operation goes to
// fuzz::Line(), nothing touches a device.

#include "serial/SerialLink.h"

namespace fuzz {

class CVirtualSerialLink : public CSerialLink {
 public:
  CVirtualSerialLink();
  ~CVirtualSerialLink() override;

  int Open(uint16_t portNumber, uint32_t baudRate) override;
  int Close() override;
  int Write(const void* buffer, int count) override;
  int Read(void* buffer, int count) override;
  int SetLineSettings(uint32_t baudRate, int byteSize, int parity, int stopBits) override;
  bool WaitForInput(int timeoutMs, int wakeFd = -1) override;
  int Queued() const override;
};

}  // namespace fuzz
