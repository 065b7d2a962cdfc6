/*
 * Plays the master end of a pseudo-terminal whose slave the host under test opens as its serial
 * port. Expect, Send and Pause append steps to m_script, and Start runs them in order on one
 * thread. Once the script ends, Run keeps draining the master until the destructor writes the stop
 * eventfd. Pump is the only reader: each chunk goes both to m_received, the full record, and to
 * m_pending, which RunExpect consumes byte by byte. These, with m_lines, m_error and m_done, are
 * shared with the test thread under m_mutex, and new bytes and the script's end are announced on
 * m_changed.
 */
#include "tests/support/ScriptedPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, so poll never receives a negative value, which it
// would treat as no limit.
int MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

}  // namespace

ScriptedPeer::ScriptedPeer() {
  // Nothing ever reads this eventfd, so once the destructor writes it, every later poll on it
  // reports it ready.
  m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char name[128] = {};
  // On any failure m_slavePath stays empty; descriptors opened so far are closed by the
  // destructor.
  if (m_stopFd < 0 || m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
      ptsname_r(m_master, name, sizeof name) != 0) {
    m_error = std::string("pseudo-terminal: ") + std::strerror(errno);
    return;
  }
  m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (m_slave < 0 || tcgetattr(m_slave, &tio) != 0) {
    m_error = std::string(name) + ": " + std::strerror(errno);
    return;
  }
  // A new slave echoes and edits lines; raw at once, without a flush.
  cfmakeraw(&tio);
  tcsetattr(m_slave, TCSANOW, &tio);
  m_slavePath = name;
}

ScriptedPeer::~ScriptedPeer() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    // Making m_stopFd readable ends Pump's final unlimited loop and any wait in WaitStop or
    // WriteAll, so the join can return.
    [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
    m_thread.join();
  }
  for (int fd : {m_slave, m_master, m_stopFd}) {
    if (fd >= 0) close(fd);
  }
}

ScriptedPeer& ScriptedPeer::Expect(Bytes bytes, int timeoutMs) {
  m_script.push_back({Step::kExpect, std::move(bytes), timeoutMs});
  return *this;
}

ScriptedPeer& ScriptedPeer::Send(Bytes bytes, int delayMs) {
  m_script.push_back({Step::kSend, std::move(bytes), delayMs});
  return *this;
}

ScriptedPeer& ScriptedPeer::Pause(int ms) {
  m_script.push_back({Step::kPause, {}, ms});
  return *this;
}

void ScriptedPeer::Start() {
  // If there is no master or a thread is already running, nothing starts, and WaitDone will then
  // only time out.
  if (m_master < 0 || m_thread.joinable()) return;
  m_thread = std::thread([this] { Run(); });
}

bool ScriptedPeer::WaitDone(int timeoutMs) {
  std::unique_lock lock(m_mutex);
  // The predicate guards against spurious wakeups, and the result is m_done as it stands when the
  // time runs out.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

std::string ScriptedPeer::Error() const {
  std::lock_guard lock(m_mutex);
  return m_error;
}

ScriptedPeer::Bytes ScriptedPeer::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

ScriptedPeer::Bytes ScriptedPeer::WaitReceived(size_t count, int timeoutMs) {
  std::unique_lock lock(m_mutex);
  // The wait's result is ignored: on a time-out the caller gets whatever smaller amount has
  // arrived.
  m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return m_received.size() >= count; });
  return m_received;
}

bool ScriptedPeer::SendNow(const Bytes& bytes) { return WriteAll(bytes); }

termios ScriptedPeer::HostLine() const {
  // Termios requests on a master act on its slave: this is the host's side.
  termios tio{};
  tcgetattr(m_master, &tio);
  return tio;
}

std::vector<termios> ScriptedPeer::LineAtEachExpect() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

void ScriptedPeer::Fail(const std::string& message) {
  std::lock_guard lock(m_mutex);
  // Only the first failure is kept, so a later step cannot hide the cause.
  if (m_error.empty()) m_error = message;
}

void ScriptedPeer::Run() {
  bool stopped = false;
  // m_script is read without the lock, so it must be complete before Start.
  for (size_t i = 0; i < m_script.size() && !stopped; ++i) {
    const Step& step = m_script[i];
    switch (step.kind) {
      case Step::kExpect:
        if (!RunExpect(step, i)) stopped = true;
        break;
      case Step::kSend:
        // The delay comes before the write, and a stop during the delay ends the script without an
        // error.
        stopped = WaitStop(step.ms);
        if (!stopped && !WriteAll(step.bytes)) {
          Fail("step " + std::to_string(i) + ": write failed: " + std::strerror(errno));
          stopped = true;
        }
        break;
      case Step::kPause:
        stopped = WaitStop(step.ms);
        break;
    }
  }
  {
    std::lock_guard lock(m_mutex);
    m_done = true;
  }
  // After the script the thread keeps reading, so host writes are still recorded and never fill
  // the pseudo-terminal; Pump(-1) returns false only on a stop.
  m_changed.notify_all();
  while (Pump(-1)) {
  }
}

// Ends the script (false) on a mismatch, a time-out or a stop.
bool ScriptedPeer::RunExpect(const Step& step, size_t stepIndex) {
  // There is one deadline for the whole step: Expect({0x01, 0x02}, 5000) needs both bytes within 5
  // s of the step's start.
  const auto deadline = Clock::now() + std::chrono::milliseconds(step.ms);
  for (size_t i = 0; i < step.bytes.size(); ++i) {
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        if (!m_pending.empty()) break;
      }
      const int left = MsUntil(deadline);
      // A stop during the wait is reported as a missing byte too.
      if (left == 0 || !Pump(left)) {
        Fail("step " + std::to_string(stepIndex) + ": no byte " + std::to_string(i) +
             " (expected " + Hex(step.bytes[i]) + ")");
        return false;
      }
    }
    std::lock_guard lock(m_mutex);
    // Bytes after the expected ones stay in m_pending for the next Expect.
    const uint8_t got = m_pending.front();
    m_pending.pop_front();
    if (got != step.bytes[i]) {
      m_error = "step " + std::to_string(stepIndex) + ": byte " + std::to_string(i) + " is " +
                Hex(got) + ", expected " + Hex(step.bytes[i]);
      return false;
    }
  }
  // The settings are read just after the last expected byte matched.
  const termios line = HostLine();
  std::lock_guard lock(m_mutex);
  m_lines.push_back(line);
  return true;
}

bool ScriptedPeer::Pump(int timeoutMs) {
  pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
  const int ready = poll(fds, 2, timeoutMs);
  // An interrupted poll counts as an empty wakeup, while any other poll error ends like a stop.
  if (ready < 0) return errno == EINTR;
  // A stop takes precedence over data that is ready at the same moment.
  if (fds[1].revents) return false;
  if (!(fds[0].revents & POLLIN)) {
    // A master with no slave open reports a hang-up at once, forever: do not spin on it.
    if (fds[0].revents) return !WaitStop(timeoutMs < 0 ? 1000 : timeoutMs);
    return true;
  }
  uint8_t chunk[4096];
  const ssize_t n = read(m_master, chunk, sizeof chunk);
  // The master is nonblocking, so EAGAIN or an empty read just means nothing was recorded this
  // time.
  if (n <= 0) return true;
  {
    std::lock_guard lock(m_mutex);
    m_received.insert(m_received.end(), chunk, chunk + n);
    m_pending.insert(m_pending.end(), chunk, chunk + n);
  }
  m_changed.notify_all();
  return true;
}

bool ScriptedPeer::WaitStop(int ms) {
  // A zero or negative delay returns at once without looking at the stop signal.
  if (ms <= 0) return false;
  pollfd stop{m_stopFd, POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // An early return from poll is followed by a poll over the recomputed remaining time.
  for (int left = ms; left > 0; left = MsUntil(deadline)) {
    if (poll(&stop, 1, left) > 0) return true;
  }
  return false;
}

bool ScriptedPeer::WriteAll(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // Short writes continue from where they stopped; on EAGAIN, EINTR or a zero write, the loop
    // waits without limit until the master is writable or a stop arrives.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) > 0 && fds[1].revents) return false;
  }
  return true;
}
