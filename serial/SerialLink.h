#pragma once
// The only door to the serial line: a POSIX tty behind the "COM%d" names. It
// moves bytes, sets line parameters and reports counts; it knows no protocol.
// The line operations are virtual so that a test can run the engine on a line
// kept in memory.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class CSerialLink {
 public:
  static constexpr int kPortCount = 8;

  CSerialLink();
  virtual ~CSerialLink();
  CSerialLink(const CSerialLink&) = delete;
  CSerialLink& operator=(const CSerialLink&) = delete;

  virtual int Open(uint16_t portNumber, uint32_t baudRate);
  virtual int Close();
  virtual int Write(const void* buffer, int count);
  virtual int Read(void* buffer, int count);
  virtual int SetLineSettings(uint32_t baudRate, int byteSize, int parity, int stopBits);

  // Sleeps until input is waiting, wakeFd (when >= 0) becomes readable, or
  // timeoutMs has passed; true when input waits.
  virtual bool WaitForInput(int timeoutMs, int wakeFd = -1);

  // Device path that "COM<n>" stands for (n = 1..8).
  void SetPortPath(int portNumber, const std::string& path);
  std::string PortPath(int portNumber) const;
  static std::string DefaultPortPath(int portNumber);

  // Shown when the line settings cannot be applied while opening ("Fail!!").
  // The engine passes it on to its view.
  std::function<void(const std::string&)> m_onFailMessage;

  // The device hung up (unplugged, or the far end of a pseudo-terminal closed):
  // nothing more can arrive until the port is opened again.
  bool HungUp() const { return m_bHungUp; }

  int m_hPort = -1;
  std::string m_strPortName;  // "COM%d"
  int m_bOpen = 0;
  uint16_t m_nPortNumber = 0;
  std::string m_strDevicePath;  // device behind m_strPortName at the last Open
  std::string m_strLastError;   // "<path>: <system reason>" of the last failed Open

 protected:
  bool m_bHungUp = false;

 private:
  // Sets the line values (and raw mode when makeRaw) after the purge; on
  // failure m_strLastError says why.
  bool ApplyLine(uint32_t baudRate, int byteSize, int parity, int stopBits, bool makeRaw);
  // Lets every written byte leave, then discards what was received.
  void Purge();
  // Gives the device back: exclusive mode off, lock and descriptor released.
  int Release();
  void SetLastError(const std::string& reason);

  std::array<std::string, kPortCount> m_portPaths;
  uint32_t m_nWriteMsPerByte = 0;  // write limit set by Open, kept by SetLineSettings
};
