#include "sim/PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kOutputLimit = 1 << 20;  // what the line keeps while the host reads nothing

struct Speed {
  speed_t code;
  uint32_t baud;
};
constexpr Speed kSpeeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
}  // namespace

LineFormat FormatOf(const termios& t) {
  LineFormat f;
  f.baud = 0;
  const speed_t speed = cfgetospeed(&t);
  for (const Speed& s : kSpeeds)
    if (s.code == speed) f.baud = s.baud;
  switch (t.c_cflag & CSIZE) {
    case CS5: f.dataBits = 5; break;
    case CS6: f.dataBits = 6; break;
    case CS7: f.dataBits = 7; break;
    default: f.dataBits = 8; break;
  }
  f.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  if (!(t.c_cflag & PARENB)) f.parity = 'N';
  else if (t.c_cflag & CMSPAR) f.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
  else f.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
  return f;
}

PtyLine::PtyLine(Uart& uart, bool pace, const EventLog& log, std::chrono::milliseconds adapterLatency)
    : uart_(uart), pace_(pace), log_(log), adapter_(adapterLatency) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    Fail("unlocking the pseudo-terminal");
  }
  char name[PATH_MAX];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    Fail("ptsname");
  }
  slavePath_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (slave_ < 0 || wake_ < 0) {
    const int err = errno;
    if (slave_ >= 0) close(slave_);
    close(master_);
    errno = err;
    Fail("opening the pseudo-terminal's slave");
  }
  // A new slave echoes and edits lines: make it raw at once, before any host opens it.
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  tcsetattr(slave_, TCSANOW, &t);
  uart_.SetTxWake([this] { Wake(); });
}

PtyLine::~PtyLine() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  uart_.SetTxWake(nullptr);
  RemoveLink();
  close(wake_);
  close(slave_);
  close(master_);
}

std::string PtyLine::MakeLink(const std::string& path) {
  std::lock_guard lock(linkMutex_);
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return path + ": exists and is not a symbolic link";
    unlink(path.c_str());
  }
  if (symlink(slavePath_.c_str(), path.c_str()) != 0) return path + ": " + std::strerror(errno);
  link_ = path;
  linked_ = true;
  return {};
}

void PtyLine::RemoveLink() {
  std::lock_guard lock(linkMutex_);
  if (!linked_) return;
  // Only our own link: another twin may have taken the name since.
  char target[PATH_MAX];
  const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) unlink(link_.c_str());
  linked_ = false;
  log_("line: link %s removed", link_.c_str());
}

void PtyLine::RestoreLink() {
  std::lock_guard lock(linkMutex_);
  if (linked_ || link_.empty()) return;
  if (symlink(slavePath_.c_str(), link_.c_str()) == 0) {
    linked_ = true;
    log_("line: link %s back", link_.c_str());
  }
}

void PtyLine::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
}

LineFormat PtyLine::HostFormat() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return {};
  return FormatOf(t);
}

void PtyLine::LetHostRead(std::chrono::milliseconds limit) {
  // The host's reading gives no event on our side, and what the master wrote
  // last may still be on its way into the slave's queue: give it a moment,
  // then look at that queue every few milliseconds until it is empty, the
  // limit passes or a signal arrives.
  constexpr int kSettleMs = 100, kLookEveryMs = 5;
  const auto deadline = Clock::now() + limit;
  pollfd p{signalFd_, POLLIN, 0};
  const nfds_t watched = signalFd_ >= 0 ? 1 : 0;
  if (poll(&p, watched, kSettleMs) > 0) return;
  while (Clock::now() < deadline) {
    int unread = 0;
    if (ioctl(slave_, TIOCINQ, &unread) != 0 || unread == 0) return;
    if (poll(&p, watched, kLookEveryMs) > 0) return;
  }
}

void PtyLine::Start(int signalFd, std::function<void()> onSignal) {
  signalFd_ = signalFd;
  onSignal_ = std::move(onSignal);
  thread_ = std::thread([this] { Loop(); });
}

void PtyLine::Loop() {
  // Characters take 87 us at 115200 baud: the default 50 us timer slack would
  // stretch every paced wait.
  prctl(PR_SET_TIMERSLACK, 1000UL);
  // The line wakes only when the host writes, when a character the board sends
  // has left the wire (or the adapter ships it) and when a character enters an
  // idle transmitter while the line sleeps on: what the host sends is handed to
  // the UART at once with the moment it completes on the wire.
  Clock::time_point lastArrival{};
  std::optional<Uart::TxChar> sending;
  std::vector<uint8_t> sendingAs;  // what the host receives of it
  Clock::time_point sendingDone{};
  std::string out;

  while (!stop_) {
    // Awake: a character queued from now on wakes the line, until it says when it looks next.
    if (pace_) uart_.SetLineLooksAt(Clock::time_point::max());
    Clock::time_point now = Clock::now();
    for (;;) {
      Clock::time_point start = now;
      if (sending) {
        if (sendingDone > now) break;
        // Done first: a rate change waiting for this character takes effect
        // before the host can have read it.
        uart_.TxDone();
        if (!sending->lost)
          for (const uint8_t b : sendingAs) adapter_.Hold(b, sendingDone);
        sending.reset();
        start = sendingDone;  // back to back: the next character follows at once
      }
      sending = uart_.TakeTx();
      if (!sending) break;
      // A character that entered an idle transmitter began on the wire right then.
      if (sending->startedAt) start = *sending->startedAt;
      const LineFormat board = uart_.Format();
      const LineFormat host = HostFormat();
      if (host == board) sendingAs.assign(1, static_cast<uint8_t>(sending->value & ((1u << board.dataBits) - 1)));
      else sendingAs = Receive(sending->value, board, host);
      sendingDone = pace_ ? start + CharTime(board.baud) : now;
    }
    out += adapter_.Release(now);
    while (!out.empty()) {
      const ssize_t n = write(master_, out.data(), out.size());
      if (n <= 0) break;
      out.erase(0, static_cast<size_t>(n));
    }
    if (out.size() > kOutputLimit) {
      log_("line: the host reads nothing; %zu characters dropped", out.size());
      out.clear();
    }

    std::optional<Clock::time_point> deadline = adapter_.NextRelease();
    if (sending && (!deadline || sendingDone < *deadline)) deadline = sendingDone;
    if (pace_ && deadline) uart_.SetLineLooksAt(*deadline);
    pollfd fds[3] = {{master_, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                     {wake_, POLLIN, 0},
                     {signalFd_, POLLIN, 0}};
    timespec timeout{};
    if (deadline) {
      const auto wait = std::max(Clock::duration::zero(), *deadline - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
    if (ppoll(fds, signalFd_ >= 0 ? 3 : 2, deadline ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      log_("line: poll failed: %s", std::strerror(errno));
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = read(wake_, &count, sizeof count);
    }
    if (signalFd_ >= 0 && (fds[2].revents & POLLIN)) {
      // Taken, or the line would wake for the same signal until the board has ended.
      char taken[64];
      [[maybe_unused]] const ssize_t n = read(signalFd_, taken, sizeof taken);
      log_("line: told to stop");
      if (onSignal_) onSignal_();
    }
    if (fds[0].revents & POLLIN) {
      uint8_t buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        const LineFormat host = HostFormat();
        now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
          Clock::time_point due = now;
          if (pace_) {
            due = std::max(now, lastArrival) + CharTime(host.baud);
            lastArrival = due;
          }
          uart_.Arrive(buffer[i], host, due);
        }
      }
    }
  }
}

}  // namespace sim
