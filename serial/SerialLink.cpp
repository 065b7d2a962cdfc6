#include "serial/SerialLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>

#include "serial/MsClock.h"
#include "serial/PortHolders.h"
#include "serial/TermiosCodes.h"

namespace {

// 19200 / baud ms per byte, integer division: 8 at 2400, none above 19200.
constexpr uint32_t kWriteLimitDividend = 19200;
constexpr int kDefaultByteSize = 8;
constexpr int kNoParity = 0;
constexpr int kOneStopBit = 0;
// Wake-ups in a row that each brought a single byte before the link takes the
// device for one that passes bytes on as they come; one batch says otherwise.
constexpr int kSingleByteWakesUntilTrickle = 3;

// Start bit, data bits, parity bit and stop bits (one and a half are sent as two).
std::chrono::nanoseconds CharTime(uint32_t baudRate, int byteSize, int parity, int stopBits) {
  if (baudRate == 0) return {};
  const int bits = 1 + (byteSize & 0xFF) + ((parity & 0xFF) != 0 ? 1 : 0) + ((stopBits & 0xFF) != 0 ? 2 : 1);
  return std::chrono::nanoseconds(int64_t{1000000000} * bits / baudRate);
}

constexpr const char* kDefaultPortPaths[CSerialLink::kPortCount] = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyACM1",
    "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS3",
};

// What read() and write() report once the device is gone.
bool IsHangUpError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

bool ValidPortNumber(int portNumber) { return portNumber >= 1 && portNumber <= CSerialLink::kPortCount; }

std::string SystemReason(int error) {
  std::string reason = std::strerror(error);
  if (error == EACCES) reason += " (is the user in the dialout group?)";
  return reason;
}

// Waits until the deadline when nothing can arrive (no port, or a hung-up line),
// unless wakeFd becomes readable first.
void WaitUntil(int64_t deadline, int wakeFd) {
  for (int64_t now = MsClock(); now < deadline; now = MsClock()) {
    pollfd pfd{wakeFd, POLLIN, 0};
    if (poll(&pfd, wakeFd >= 0 ? 1 : 0, static_cast<int>(deadline - now)) > 0) return;
  }
}

int SerialInfoIoctl(int fd, unsigned long request, serial_struct* info) { return ioctl(fd, request, info); }

}  // namespace

CSerialLink::CSerialLink() : m_serialInfoCall(SerialInfoIoctl) {
  for (int n = 1; n <= kPortCount; ++n) m_portPaths[n - 1] = DefaultPortPath(n);
}

void CSerialLink::SetSerialInfoCall(SerialInfoCall call) {
  m_serialInfoCall = call ? std::move(call) : SerialInfoCall(SerialInfoIoctl);
}

CSerialLink::~CSerialLink() {
  if (m_hPort >= 0) Close();
}

std::string CSerialLink::DefaultPortPath(int portNumber) {
  return ValidPortNumber(portNumber) ? kDefaultPortPaths[portNumber - 1] : std::string();
}

void CSerialLink::SetPortPath(int portNumber, const std::string& path) {
  if (!ValidPortNumber(portNumber)) return;
  m_portPaths[portNumber - 1] = path.empty() ? DefaultPortPath(portNumber) : path;
}

std::string CSerialLink::PortPath(int portNumber) const {
  return ValidPortNumber(portNumber) ? m_portPaths[portNumber - 1] : std::string();
}

void CSerialLink::SetLastError(const std::string& reason) {
  m_strLastError = m_strDevicePath + ": " + reason;
}

void CSerialLink::SetOpenError(int error) {
  struct stat st {};
  if (error != EBUSY || stat(m_strDevicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    SetLastError(SystemReason(error));
    return;
  }
  // Busy: say who holds it where that can be seen, and when it cannot.
  const PortHolderScan scan = FindPortHolders(st, getpid(), m_strProcRoot);
  if (!scan.holders.empty()) {
    m_strLastError = InUseLine(m_strDevicePath, scan.holders);
    return;
  }
  SetLastError(SystemReason(error) + (scan.unchecked > 0 ? kUncheckedHoldersNote : ""));
}

int CSerialLink::Open(uint16_t portNumber, uint32_t baudRate) {
  m_bOpen = 0;
  m_nPortNumber = portNumber;
  m_strPortName = "COM" + std::to_string(portNumber);
  m_strLastError.clear();
  m_bHungUp = false;
  m_bHoldersUnchecked = false;
  if (m_hPort >= 0) Release();  // never leak a device that was not closed
  m_strDevicePath = PortPath(portNumber);
  if (m_strDevicePath.empty()) {
    m_strLastError = m_strPortName + ": no device is assigned to this port";
    return 0;
  }

  const int fd = ::open(m_strDevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetOpenError(errno);
    return 0;
  }
  // Exclusive use: the lock stops other programs that lock too (and root, whom
  // TIOCEXCL does not stop); TIOCEXCL stops plain opens by everyone else.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    SetOpenError(error);
    return 0;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    ::close(fd);
    SetOpenError(error);
    return 0;
  }
  m_hPort = fd;
  // A program that opened the device without a lock (a terminal program) is
  // stopped by neither: two programs would then take turns at the same bytes.
  if (struct stat st {}; fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    const PortHolderScan scan = FindPortHolders(st, getpid(), m_strProcRoot);
    if (!scan.holders.empty()) {
      Release();
      m_strLastError = InUseLine(m_strDevicePath, scan.holders);
      return 0;
    }
    m_bHoldersUnchecked = scan.unchecked > 0;
  }
  EnableLowLatency();
  m_nWriteMsPerByte = baudRate == 0 ? 0 : kWriteLimitDividend / baudRate;

  if (!ApplyLine(baudRate, kDefaultByteSize, kNoParity, kOneStopBit, true)) {
    Release();
    if (m_onFailMessage) m_onFailMessage("Fail!!");
    return 0;
  }
  m_bOpen = 1;
  return 1;
}

int CSerialLink::Close() {
  m_bOpen = 0;
  if (m_hPort < 0) return 0;
  Purge();
  return Release();
}

void CSerialLink::EnableLowLatency() {
  m_bLowLatency = false;
  m_bRestoreLatency = false;
  serial_struct info{};
  // A pseudo-terminal has no serial driver (ENOTTY, EINVAL): nothing to set.
  if (m_serialInfoCall(m_hPort, TIOCGSERIAL, &info) != 0) return;
  if (info.flags & ASYNC_LOW_LATENCY) {
    m_bLowLatency = true;
    return;
  }
  info.flags |= ASYNC_LOW_LATENCY;
  if (m_serialInfoCall(m_hPort, TIOCSSERIAL, &info) != 0) return;
  m_bRestoreLatency = true;
  // A driver may take the call and keep its own setting: ask what it runs with.
  serial_struct applied{};
  m_bLowLatency = m_serialInfoCall(m_hPort, TIOCGSERIAL, &applied) == 0 && (applied.flags & ASYNC_LOW_LATENCY);
}

void CSerialLink::RestoreLatency() {
  m_bLowLatency = false;
  if (!m_bRestoreLatency) return;
  m_bRestoreLatency = false;
  // Only the flag this link turned on goes back; a device that went away refuses quietly.
  serial_struct info{};
  if (m_serialInfoCall(m_hPort, TIOCGSERIAL, &info) != 0) return;
  info.flags &= ~ASYNC_LOW_LATENCY;
  m_serialInfoCall(m_hPort, TIOCSSERIAL, &info);
}

int CSerialLink::Release() {
  m_nHeld = 0;
  RestoreLatency();
  m_nQueuedStart = m_nQueuedEnd = 0;
  // The exclusive flag belongs to the tty, not to this descriptor: left set,
  // it would refuse our own next open while anyone else keeps the tty open.
  ioctl(m_hPort, TIOCNXCL);
  const int result = ::close(m_hPort) == 0 ? 1 : 0;  // also drops the lock
  m_hPort = -1;
  return result;
}

void CSerialLink::Purge() {
  // Never discard output: bytes Write has reported as written must reach the
  // line even when the port is closed or reconfigured right after.
  FlushHeld();
  while (tcdrain(m_hPort) != 0 && errno == EINTR) {
  }
  tcflush(m_hPort, TCIFLUSH);
  m_nQueuedStart = m_nQueuedEnd = 0;  // received as well
}

bool CSerialLink::ApplyLine(uint32_t baudRate, int byteSize, int parity, int stopBits, bool makeRaw) {
  termios tio{};
  if (tcgetattr(m_hPort, &tio) != 0) {
    SetLastError(SystemReason(errno));
    return false;
  }
  const std::optional<speed_t> speed = SpeedForBaudRate(baudRate);
  if (!speed) {
    SetLastError("unsupported baud rate " + std::to_string(baudRate));
    return false;
  }
  const std::optional<tcflag_t> control = ControlFlagsForCodes(byteSize, parity, stopBits);
  if (!control) {
    SetLastError("unsupported line settings (data bits " + std::to_string(byteSize) + ", parity " +
                 std::to_string(parity) + ", stop bits " + std::to_string(stopBits) + ")");
    return false;
  }
  if (makeRaw) {
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~CRTSCTS;
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
  }
  tio.c_cflag = (tio.c_cflag & ~kLineControlMask) | *control;
  cfsetispeed(&tio, *speed);
  cfsetospeed(&tio, *speed);

  Purge();
  if (tcsetattr(m_hPort, TCSANOW, &tio) != 0) {
    SetLastError(SystemReason(errno));
    return false;
  }
  // A driver may keep its old rate without an error. (Data bits and parity
  // are not compared: a pseudo-terminal always reports 8 bits, no parity.)
  termios applied{};
  if (tcgetattr(m_hPort, &applied) != 0 || cfgetospeed(&applied) != *speed) {
    SetLastError("the device refused baud rate " + std::to_string(baudRate));
    return false;
  }
  m_charTime = CharTime(baudRate, byteSize, parity, stopBits);
  m_lineFreeAt = {};  // the purge let everything written leave
  m_nSingleByteWakes = 0;
  return true;
}

int CSerialLink::SetLineSettings(uint32_t baudRate, int byteSize, int parity, int stopBits) {
  if (m_hPort < 0) return 0;
  return ApplyLine(baudRate, byteSize, parity, stopBits, false) ? 1 : 0;
}

int CSerialLink::Write(const void* buffer, int count) {
  if (m_hPort < 0 || count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const bool fits = m_nHeld + count <= static_cast<int>(m_held.size());
  if (m_bBatching && fits && Queued() > 0 && !m_bHungUp) {
    std::memcpy(m_held.data() + m_nHeld, bytes, static_cast<size_t>(count));
    m_nHeld += count;
    return count;
  }
  if (m_nHeld == 0) return WriteDevice(bytes, count);
  if (!fits) {
    FlushHeld();
    return WriteDevice(bytes, count);
  }
  // The held bytes leave first, together with these.
  const int before = m_nHeld;
  std::memcpy(m_held.data() + m_nHeld, bytes, static_cast<size_t>(count));
  m_nHeld += count;
  const int written = WriteDevice(m_held.data(), m_nHeld);
  m_nHeld = 0;
  return std::max(0, written - before);
}

void CSerialLink::FlushHeld() {
  if (m_nHeld == 0) return;
  const int held = m_nHeld;
  m_nHeld = 0;
  WriteDevice(m_held.data(), held);
}

int CSerialLink::WriteDevice(const uint8_t* bytes, int count) {
  const bool limited = m_nWriteMsPerByte != 0;
  const int64_t deadline = MsClock() + static_cast<int64_t>(m_nWriteMsPerByte) * count;
  int written = 0;
  while (written < count) {
    const ssize_t n = ::write(m_hPort, bytes + written, static_cast<size_t>(count - written));
    if (n > 0) {
      written += static_cast<int>(n);
      m_lineFreeAt = std::max(m_lineFreeAt, std::chrono::steady_clock::now()) + n * m_charTime;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && IsHangUpError(errno)) m_bHungUp = true;
    if (n < 0 && errno != EAGAIN) break;
    // The driver's queue is full: wait for room, up to the write limit.
    int waitMs = -1;
    if (limited) {
      const int64_t remaining = deadline - MsClock();
      if (remaining <= 0) break;
      waitMs = static_cast<int>(remaining);
    }
    pollfd pfd{m_hPort, POLLOUT, 0};
    const int ready = poll(&pfd, 1, waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && !(pfd.revents & POLLOUT)) {
      m_bHungUp = true;
      break;
    }
  }
  return written;
}

int CSerialLink::Read(void* buffer, int count) {
  if (m_hPort < 0 || count <= 0) return 0;
  if (CSerialLink::Queued() == 0 && !FillQueue()) return 0;
  const int taken = std::min(count, CSerialLink::Queued());
  std::memcpy(buffer, m_queue.data() + m_nQueuedStart, static_cast<size_t>(taken));
  m_nQueuedStart += taken;
  return taken;
}

bool CSerialLink::FillQueue() {
  FlushHeld();
  // Ask for all the device holds: credit bytes that queued up cost this one call.
  const ssize_t n = ReadDevice(m_queue.data(), static_cast<int>(m_queue.size()));
  // A device that wakes us with several bytes at once holds them back and hands
  // them on together (a USB adapter's latency timer); one that brings a byte at a
  // time, wake after wake, passes each on as it comes.
  if (m_bWokenByInput && n > 0) m_nSingleByteWakes = n > 1 ? 0 : m_nSingleByteWakes + 1;
  m_bWokenByInput = false;
  if (n <= 0) return false;
  m_nQueuedStart = 0;
  m_nQueuedEnd = static_cast<int>(n);
  return true;
}

ssize_t CSerialLink::ReadDevice(uint8_t* buffer, int count) {
  for (;;) {
    const ssize_t n = ::read(m_hPort, buffer, static_cast<size_t>(count));
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && IsHangUpError(errno)) m_bHungUp = true;
    return 0;  // nothing waiting (EAGAIN, or 0 in raw mode), or the line failed
  }
}

void CSerialLink::WaitForLineToDrain(int chars) {
  if (Queued() > 0 || m_charTime == std::chrono::nanoseconds::zero()) return;
  if (m_nSingleByteWakes < kSingleByteWakesUntilTrickle) return;  // the device batches
  FlushHeld();
  const auto wakeAt = m_lineFreeAt - chars * m_charTime;
  if (wakeAt <= std::chrono::steady_clock::now()) return;
  std::this_thread::sleep_until(wakeAt);
  // What came meanwhile is taken now, so that the caller need not poll for it.
  FillQueue();
}

bool CSerialLink::WaitForInput(int timeoutMs, int wakeFd) {
  if (CSerialLink::Queued() > 0) return true;
  const int64_t deadline = MsClock() + (timeoutMs > 0 ? timeoutMs : 0);
  if (m_bHungUp) return false;
  if (m_hPort < 0) {
    WaitUntil(deadline, wakeFd);
    return false;
  }
  FlushHeld();
  for (;;) {
    const int64_t remaining = deadline - MsClock();
    pollfd pfd[2] = {{m_hPort, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = poll(pfd, wakeFd >= 0 ? 2 : 1, remaining > 0 ? static_cast<int>(remaining) : 0);
    if (ready < 0 && errno == EINTR) continue;
    // A device that hangs up reports POLLHUP or POLLERR, often with POLLIN, and
    // read() then gives 0 for ever: the wait ends here rather than spinning.
    if (ready > 0 && (pfd[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      m_bHungUp = true;
      return false;
    }
    m_bWokenByInput = ready > 0 && (pfd[0].revents & POLLIN);
    return m_bWokenByInput;
  }
}
