/*
 * Plays the far end of a pseudo-terminal for tests. The constructor opens a nonblocking master,
 * puts the slave in raw mode and keeps it open, and sets the slave path only when every step
 * worked. Start runs a thread that polls the master and an eventfd; each byte read is appended to
 * m_received under the mutex, WaitReceived waiters are woken, and the handler's answer is written
 * back on the master. Stop writes the eventfd, joins and reads the count back so a later Start can
 * run; Hangup also closes both ends.
 */
#include "tests/session/harness/PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

// EINTR retries at once; EAGAIN waits up to 100 ms for room and tries again; any other error or a
// zero-byte write gives false.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

PtyPeer::PtyPeer() {
  m_stopFd = eventfd(0, EFD_CLOEXEC);
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char name[128] = {};
  if (m_stopFd < 0 || m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
      ptsname_r(m_master, name, sizeof name) != 0)
    return;
  m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (m_slave < 0 || tcgetattr(m_slave, &tio) != 0) return;
  // A new slave echoes and edits lines: raw at once, without a flush.
  cfmakeraw(&tio);
  tcsetattr(m_slave, TCSANOW, &tio);
  m_slavePath = name;
}

PtyPeer::~PtyPeer() {
  Stop();
  for (int fd : {m_slave, m_master, m_stopFd})
    if (fd >= 0) close(fd);
}

void PtyPeer::Start(Handler handler) {
  if (m_master < 0 || m_thread.joinable()) return;
  m_handler = std::move(handler);
  m_thread = std::thread([this] { Run(); });
}

void PtyPeer::Stop() {
  if (!m_thread.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
  m_thread.join();
  // Take the stop back so that a later Start runs.
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t m = read(m_stopFd, &count, sizeof count);
}

void PtyPeer::Hangup() {
  Stop();
  for (int* fd : {&m_master, &m_slave}) {
    // Set to -1 so Send refuses and the destructor does not close them again.
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool PtyPeer::Send(const Bytes& bytes) {
  return m_master >= 0 && WriteAll(m_master, bytes.data(), bytes.size());
}

PtyPeer::Bytes PtyPeer::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

bool PtyPeer::WaitReceived(size_t count, int timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_received.size() >= count; });
}

void PtyPeer::Run() {
  pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
  uint8_t buffer[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop is checked before data, so bytes still waiting on the master when Stop is called
    // are not read.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      // A hang-up with no data: wait for the stop alone rather than spin on it.
      poll(&fds[1], 1, 10);
      continue;
    }
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n <= 0) continue;
    const Bytes arrived(buffer, buffer + n);
    {
      std::lock_guard lock(m_mutex);
      m_received.insert(m_received.end(), arrived.begin(), arrived.end());
    }
    m_arrived.notify_all();
    // The handler runs outside the lock, so WaitReceived callers are woken before the answer is
    // built.
    const Bytes answer = m_handler ? m_handler(arrived) : Bytes{};
    if (!answer.empty()) WriteAll(m_master, answer.data(), answer.size());
  }
}
