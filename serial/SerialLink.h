#pragma once
// The only door to the serial line: a POSIX tty behind the "COM%d" names. It
// moves bytes, sets line parameters and reports counts; it knows no protocol.
// The line operations are virtual so that a test can run the engine on a line
// kept in memory.

#include <linux/serial.h>
#include <sys/types.h>

#include <array>
#include <chrono>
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
  // Hands the bytes to the device and returns how many it took. Only inside a
  // WriteBatch, while received bytes are still queued, are they held instead
  // (the count is then what was accepted).
  virtual int Write(const void* buffer, int count);
  virtual int Read(void* buffer, int count);
  virtual int SetLineSettings(uint32_t baudRate, int byteSize, int parity, int stopBits);

  // A stretch of writes and reads in which the caller takes several received
  // bytes that came together, one by one, writing after each: the writes made
  // while received bytes are still queued are held and leave together in one
  // write() before the link next reads from the device or waits. The batch's end
  // sends whatever is still held, so no byte outlives the step that wrote it.
  class WriteBatch {
   public:
    explicit WriteBatch(CSerialLink& link) : m_link(link) { m_link.m_bBatching = true; }
    ~WriteBatch() {
      m_link.m_bBatching = false;
      m_link.FlushHeld();
    }
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

   private:
    CSerialLink& m_link;
  };

  // Sleeps until input is waiting, wakeFd (when >= 0) becomes readable, or
  // timeoutMs has passed; true when input waits.
  virtual bool WaitForInput(int timeoutMs, int wakeFd = -1);

  // Sleeps while more than `chars` of the characters written so far are still to
  // leave at the line's rate, reckoned from when they were written, then takes
  // what arrived meanwhile into the queue. Returns at once when received bytes
  // are queued, or when the device hands on what it receives in batches.
  void WaitForLineToDrain(int chars);

  // Received bytes that Read hands out without asking the device: what one
  // read() brought beyond the bytes asked for.
  virtual int Queued() const { return m_nQueuedEnd - m_nQueuedStart; }

  // The driver's serial-info call (TIOCGSERIAL or TIOCSSERIAL on the open
  // descriptor), as ioctl() answers it: 0, or -1 with errno set. A test puts its
  // own in place to see the low-latency flag set on open and put back on close.
  using SerialInfoCall = std::function<int(int fd, unsigned long request, serial_struct* info)>;
  void SetSerialInfoCall(SerialInfoCall call);
  // The open port runs in the driver's low-latency mode (a USB adapter then
  // hands received bytes on at once rather than after its latency timer).
  bool LowLatency() const { return m_bLowLatency; }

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
  // Where Open looks for other processes that hold the device (a test's own tree).
  void SetProcRoot(const std::string& root) { m_strProcRoot = root; }
  // The last Open could not look at every process that might hold the device
  // (another user's): a port that then behaves as shared may be held by one.
  bool HoldersUnchecked() const { return m_bHoldersUnchecked; }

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
  // Gives the device back: low-latency flag as it was, exclusive mode off, lock
  // and descriptor released.
  int Release();
  // Turns the driver's low-latency mode on where the driver offers it; a device
  // that refuses (a pseudo-terminal) is used as it is.
  void EnableLowLatency();
  void RestoreLatency();
  void SetLastError(const std::string& reason);
  // The reason Open failed with `error`; a busy device names its holders.
  void SetOpenError(int error);
  // One read() of what the device holds, at most count bytes; 0 when nothing came.
  ssize_t ReadDevice(uint8_t* buffer, int count);
  // Hands the held writes on, then reads what the device holds into the queue;
  // false when nothing came.
  bool FillQueue();
  // Writes to the device at once, waiting for room up to the write limit.
  int WriteDevice(const uint8_t* bytes, int count);
  // Hands the held writes to the device.
  void FlushHeld();

  std::array<std::string, kPortCount> m_portPaths;
  uint32_t m_nWriteMsPerByte = 0;  // write limit set by Open, kept by SetLineSettings
  std::chrono::nanoseconds m_charTime{};  // one character on the wire, start and stop bits included
  std::chrono::steady_clock::time_point m_lineFreeAt{};  // when the last written character will have left
  // Wake-ups for input in a row that brought one byte each. Until there are a few,
  // the device is taken to hand bytes on in batches (a USB adapter's latency
  // timer), and waiting for the line to drain would only hold them up further.
  int m_nSingleByteWakes = 0;
  bool m_bWokenByInput = false;  // the last wait ended because input came

  SerialInfoCall m_serialInfoCall;
  bool m_bLowLatency = false;
  bool m_bHoldersUnchecked = false;
  std::string m_strProcRoot = "/proc";
  bool m_bRestoreLatency = false;  // Open turned the flag on: Release turns it off

  // Received bytes not yet handed out: credit bytes that queued up while the host
  // was busy cost one read() together.
  std::array<uint8_t, 256> m_queue{};
  int m_nQueuedStart = 0;
  int m_nQueuedEnd = 0;
  // Writes made in a batch while received bytes were still queued: they leave
  // together in one write() before the link next reads or waits, or the batch ends.
  bool m_bBatching = false;
  std::array<uint8_t, 64> m_held{};
  int m_nHeld = 0;
};
