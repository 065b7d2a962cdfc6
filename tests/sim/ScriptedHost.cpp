/*
 * Plays the host's side of the line contract against the board twin. BoardProcess starts the twin
 * with stdout on a pipe and stderr in a temporary file, waits for its "ready" line and takes the
 * terminal path from it; HostPort opens that path as a raw, non-blocking line. The free functions
 * are the session phases, called in order on one HostPort: Detect at 2400 baud, SendLoader and
 * Synchronise at 115200, then ProgramBank for each bank, which reads the identification and erase
 * reports and hands the file to SendImage and SendBlock. Each byte is read through HostPort::Read
 * with its own time-out, so a silent twin ends a phase with an empty or partial result rather than
 * a hang.
 */
#include "tests/sim/ScriptedHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace simtest {

namespace {
using Clock = std::chrono::steady_clock;

// Milliseconds left, as a poll time-out clamped at zero: a deadline already passed makes poll
// return at once, where a negative value would make it wait without limit.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

// With no deadline the poll time-out is zero, so only what is already in the pipe is taken; with
// one, it waits until the deadline and stops once a newline has been seen. End of file, a read
// error or a poll that times out also ends the loop.
std::string ReadAvailable(int fd, std::optional<Clock::time_point> until) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Recomputed every round, so all the rounds together never wait past the deadline.
    const int timeout = until ? Remaining(*until) : 0;
    if (poll(&p, 1, timeout) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The chunk that holds the newline may carry more text after it; the constructor keeps that
    // remainder as the start of output_.
    if (until && text.find('\n') != std::string::npos) break;
  }
  return text;
}
}  // namespace

BoardProcess::BoardProcess(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // mkostemp replaces the XXXXXX in place with a unique suffix; the resulting name is kept for
  // Errors and for the unlink in the destructor.
  char errorName[] = "/tmp/morvex-board-stderr-XXXXXX";
  const int errorFd = mkostemp(errorName, O_CLOEXEC);
  errorFile_ = errorName;
  // The twin's executable is argv[0], so `args` holds only its options; argv points into the
  // strings of `all`, which stay alive until execv.
  std::vector<std::string> all{MORVEX_BOARD_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  // In the child, stdout goes into the pipe and stderr into the file. _exit(127) is reached only
  // if execv fails, and it skips the exit handlers and stdio buffers copied from the parent.
  if (pid_ == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(errorFd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops its copy of the write end, so the pipe reports end of file once the twin has
  // closed its own.
  close(pipeFds[1]);
  close(errorFd);
  out_ = pipeFds[0];
  std::string first = ReadAvailable(out_, Clock::now() + std::chrono::seconds(10));
  const auto newline = first.find('\n');
  if (first.rfind("ready ", 0) != 0 || newline == std::string::npos)
    throw std::runtime_error("morvex-board did not get ready: " + first + Errors());
  // After "ready " (6 characters) the rest of the line is the port path: "ready /dev/pts/3\nx"
  // gives port_ "/dev/pts/3" and output_ "x".
  port_ = first.substr(6, newline - 6);
  output_ = first.substr(newline + 1);
}

// Stops the twin only if Wait has not already reaped it, then closes the pipe and removes the
// stderr file.
BoardProcess::~BoardProcess() {
  if (!status_) Stop();
  close(out_);
  unlink(errorFile_.c_str());
}

// Once reaped, the stored status is returned without touching the process again. A pidfd becomes
// readable when the process ends, so poll waits for the exit with a time-out and waitpid runs only
// after that. A death by signal maps to 128 plus the signal number: SIGTERM (15) gives 143.
std::optional<int> BoardProcess::Wait(milliseconds timeout) {
  if (status_) return status_;
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  pollfd p{pidFd, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  close(pidFd);
  if (ready <= 0) return std::nullopt;
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

// The signal is sent only while no status is known; -1 means the twin had still not ended 10 s
// later.
int BoardProcess::Stop() {
  if (!status_) kill(pid_, SIGTERM);
  return Wait(milliseconds(10'000)).value_or(-1);
}

// Takes only what is buffered now, without waiting, and appends it, so each call returns
// everything printed after "ready" up to that moment.
std::string BoardProcess::Output() {
  output_ += ReadAvailable(out_, std::nullopt);
  return output_;
}

std::string BoardProcess::Errors() const {
  std::ifstream in(errorFile_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HostPort::HostPort(const std::string& path, speed_t speed) {
  // O_NONBLOCK lets Read try for a byte and fall back on its own poll; O_NOCTTY keeps the terminal
  // from becoming the test's controlling terminal.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  SetSpeed(speed);
}

HostPort::~HostPort() { close(fd_); }

// The order matters: tcdrain lets bytes already written leave at the old speed, the raw settings
// and new speed apply at once, and the input flush then drops whatever arrived before the change.
// CLOCAL ignores the modem control lines and CREAD enables the receiver.
void HostPort::SetSpeed(speed_t speed) {
  tcdrain(fd_);
  termios t{};
  tcgetattr(fd_, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(fd_, TCSANOW, &t);
  tcflush(fd_, TCIFLUSH);
}

// A short write continues from where it stopped; EAGAIN or EINTR waits up to 1 s for room and
// retries, and any other error throws.
void HostPort::Write(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EINTR) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    }
  }
}

// A read is tried before each poll, so a byte already buffered returns without waiting, and poll
// sleeps only for the time left. Returns nothing once the deadline has passed without a byte.
std::optional<uint8_t> HostPort::Read(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    uint8_t byte;
    if (read(fd_, &byte, 1) == 1) return byte;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, Remaining(deadline));
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) return std::nullopt;  // the twin has gone
    if (ready <= 0 && Clock::now() >= deadline) return std::nullopt;
  }
}

// Each byte restarts the quiet window through a fresh Read, so a line that keeps talking keeps
// this loop going.
Bytes HostPort::ReadUntilQuiet(milliseconds quiet) {
  Bytes bytes;
  while (const auto b = Read(quiet)) bytes.push_back(*b);
  return bytes;
}

// Seven fixed bytes with rateIndex third, then their XOR. A bad check is the good one XORed with
// 0x5A, so it always differs from the right value.
Bytes SetupFrame(uint8_t rateIndex, bool goodCheck) {
  Bytes frame{0x06, 0x53, rateIndex, 0x50, 0x00, 0x54, 0x01};
  uint8_t check = 0;
  for (uint8_t b : frame) check ^= b;
  frame.push_back(goodCheck ? check : static_cast<uint8_t>(check ^ 0x5A));
  return frame;
}

// Probe and setup go out in one write once the line is at 2400 baud. Each answer byte may take up
// to 700 ms; NAKs are collected and reading goes on, so NAK, NAK, ACK gives {0x15, 0x15, 0x06}.
Bytes Detect(HostPort& port, const Bytes& setup) {
  port.SetSpeed(B2400);
  Bytes out{kProbe};
  out.insert(out.end(), setup.begin(), setup.end());
  port.Write(out);
  Bytes answers;
  while (const auto b = port.Read(milliseconds(700))) {
    answers.push_back(*b);
    if (*b != kNak) break;
  }
  return answers;
}

// With only a 1000-byte main file: options 0x10 | 0x1 = 0x11, mainLength 1004, ogmLength 0. With
// both files, options is 0x13.
RunParameters ParametersFor(const Bytes* main, const Bytes* ogm) {
  RunParameters p;
  if (main) {
    p.options |= 0x1;
    p.mainLength = static_cast<uint32_t>(main->size() + 4);
  }
  if (ogm) {
    p.options |= 0x2;
    p.ogmLength = static_cast<uint32_t>(ogm->size() + 4);
  }
  return p;
}

// Each frame is a length byte, up to 30 loader bytes and the XOR of everything before it; a
// 70-byte loader goes out as frames of 30, 30 and 10.
bool SendLoader(HostPort& port, const Bytes& loader, const RunParameters& params) {
  port.SetSpeed(B115200);
  constexpr size_t kPayload = 30;
  const uint32_t words[4] = {params.options, params.mainLength, params.ogmLength, params.lineFormat};
  for (size_t offset = 0; offset < loader.size(); offset += kPayload) {
    const size_t length = std::min(kPayload, loader.size() - offset);
    Bytes frame{static_cast<uint8_t>(length)};
    frame.insert(frame.end(), loader.begin() + static_cast<long>(offset),
                 loader.begin() + static_cast<long>(offset + length));
    // Payload bytes 4 to 19 of the first frame are overwritten with the four parameter words,
    // least significant byte first: i = 5 puts bits 8 to 15 of mainLength at frame[10]. This
    // happens before the check is computed, so the check covers the patched bytes.
    if (offset == 0)
      for (int i = 0; i < 16; ++i) frame[1 + 4 + i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    uint8_t check = 0;
    for (uint8_t b : frame) check ^= b;
    frame.push_back(check);
    port.Write(frame);
    // After a NAK the host reads again without resending the frame; silence or any byte other than
    // ACK or NAK ends the upload with false.
    for (;;) {
      const auto answer = port.Read(milliseconds(700));
      if (!answer) return false;
      if (*answer == kAck) break;
      if (*answer != kNak) return false;
    }
  }
  // The end frame: length 0 and a check of 0.
  port.Write(Bytes{0x00, 0x00});
  return true;
}

// Up to three rounds; each sends the request and listens until 700 ms pass with nothing. A reply
// byte anywhere ends with success. If the last byte heard was itself the request byte, the host
// answers with the reply and counts that as synchronised.
bool Synchronise(HostPort& port) {
  port.SetSpeed(B115200);
  for (int attempt = 0; attempt < 3; ++attempt) {
    port.Write(kSyncRequest);
    std::optional<uint8_t> last;
    while (const auto b = port.Read(milliseconds(700))) {
      if (*b == kSyncReply) return true;
      last = b;
    }
    if (last == kSyncRequest) {
      port.Write(kSyncReply);
      return true;
    }
  }
  return false;
}

// Four id bytes, most significant first, then the bank byte, each within 3.5 s; bytes 00 B1 00 B0
// give 0x00B100B0.
std::optional<IdReport> ReceiveIdReport(HostPort& port) {
  IdReport report;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto b = port.Read(milliseconds(3500));
    if (!b) return std::nullopt;
    report.id |= static_cast<uint32_t>(*b) << shift;
  }
  const auto bank = port.Read(milliseconds(3500));
  if (!bank) return std::nullopt;
  report.bank = *bank;
  return report;
}

// Reading ends after a byte equal to `sectors` or at 3.5 s of silence; ProgramBank then checks
// that exactly `sectors` bytes came.
Bytes ReceiveEraseReport(HostPort& port, int sectors) {
  Bytes report;
  while (report.empty() || report.back() != sectors) {
    const auto b = port.Read(milliseconds(3500));
    if (!b) break;
    report.push_back(*b);
  }
  return report;
}

// The header is 0xAA, the data length's low byte then its high byte, and the 8-bit sum of the
// data; 1024 bytes give 0x00 0x04. Each byte read back is a credit: how many frame bytes the twin
// has taken. `outstanding` counts bytes written but not yet credited, header included.
BlockResult SendBlock(HostPort& port, const Bytes& data, Pacing pacing, bool badSum) {
  constexpr int kWindow = 16;
  uint8_t sum = 0;
  for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
  if (badSum) sum = static_cast<uint8_t>(sum + 1);
  const Bytes header{0xAA, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8), sum};
  BlockResult r;
  int outstanding = 0;
  if (pacing != Pacing::kNoWindow) {
    // Header bytes go out one per call and then count as four uncredited bytes.
    for (uint8_t b : header) port.Write(b);
    outstanding = 4;
    size_t sent = 0;
    do {
      // With the window, room is 16 minus what is outstanding, so the first data chunk after the
      // header is 12 bytes. One credit is read per round, even when nothing new was sent, until
      // all data is sent and credited.
      const size_t room = pacing == Pacing::kOneByte ? 1 : static_cast<size_t>(std::max(0, kWindow - outstanding));
      const size_t chunk = std::min(room, data.size() - sent);
      if (chunk > 0)
        port.Write(Bytes(data.begin() + static_cast<long>(sent), data.begin() + static_cast<long>(sent + chunk)));
      outstanding += static_cast<int>(chunk);
      const auto credit = port.Read(milliseconds(3500));
      // A missing credit returns with credited false and no result.
      if (!credit) return r;
      outstanding -= *credit;
      sent += chunk;
    } while (sent < data.size() || outstanding > 0);
  } else {
    // The whole frame goes out in one write; credits are then read until they cover all of it.
    Bytes frame = header;
    frame.insert(frame.end(), data.begin(), data.end());
    port.Write(frame);
    outstanding = static_cast<int>(frame.size());
    while (outstanding > 0) {
      const auto credit = port.Read(milliseconds(3500));
      if (!credit) return r;
      outstanding -= *credit;
    }
  }
  r.credited = true;
  // The write result byte is read only after the whole frame has been credited.
  r.result = port.Read(milliseconds(3500));
  return r;
}

// XOR of the file taken as little-endian 32-bit words; a short last word has zero high bytes.
// Bytes 01 02 03 04 05 give 0x04030201 ^ 0x00000005 = 0x04030204.
uint32_t Checksum(const Bytes& file) {
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4 && i + k < file.size(); ++k) word |= static_cast<uint32_t>(file[i + k]) << (8 * k);
    sum ^= word;
  }
  return sum;
}

// A 2050-byte file goes out as blocks of 1024, 1024 and 4 bytes (2 padded to 4). The checksum is
// taken over the unpadded file; the zero padding would leave the XOR unchanged anyway.
ImageResult SendImage(HostPort& port, const Bytes& file, bool carryOn, Pacing pacing) {
  constexpr size_t kBlock = 1024;
  ImageResult r;
  bool allOk = true;
  for (size_t offset = 0; offset < file.size(); offset += kBlock) {
    Bytes block(file.begin() + static_cast<long>(offset),
                file.begin() + static_cast<long>(std::min(file.size(), offset + kBlock)));
    // Rounds up to a multiple of four: 6 becomes 8, and 8 stays 8.
    block.resize((block.size() + 3) & ~size_t{3}, 0);
    const BlockResult b = SendBlock(port, block, pacing);
    if (b.result != kWriteOk) {
      allOk = false;
      // Without carryOn the first failed block ends the image. With it, sending goes on, but a
      // block that was not fully credited still ends it.
      if (!carryOn || !b.credited) return r;
    }
  }
  const uint32_t sum = Checksum(file);
  // The checksum goes out as its own 4-byte block, least significant byte first; blocksOk is set
  // only if that block is accepted.
  const BlockResult c = SendBlock(port, Bytes{uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)}, pacing);
  if (c.result != kWriteOk) return r;
  r.blocksOk = allOk;
  uint32_t reply = 0;
  // The reply comes most significant byte first, each byte within 7 s; callers compare it with
  // Checksum(file).
  for (int i = 0; i < 4; ++i) {
    const auto b = port.Read(milliseconds(7000));
    if (!b) return r;
    reply = (reply << 8) | *b;
  }
  r.reply = reply;
  return r;
}

// A failing stage returns the result filled so far, so a test can see where the pass stopped: no
// id, a short erase report, or an image result still at its defaults.
PassResult ProgramBank(HostPort& port, const Bytes& file, int sectors, bool carryOn, Pacing pacing) {
  PassResult pass;
  pass.id = ReceiveIdReport(port);
  if (!pass.id) return pass;
  pass.erase = ReceiveEraseReport(port, sectors);
  if (pass.erase.size() != static_cast<size_t>(sectors)) return pass;
  port.Read(milliseconds(700));  // the loader keeps quiet here; the host reads once and moves on
  pass.image = SendImage(port, file, carryOn, pacing);
  return pass;
}

// The same seed always gives the same bytes. Each byte is the low byte of the state after one
// xorshift round with shifts of 13, 17 and 5.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// Returns the whole file as bytes; throws if it cannot be opened.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// mkdtemp creates a new directory with a unique suffix and returns its path; throws when that
// fails.
std::string TempDir() {
  char name[] = "/tmp/morvex-board-test-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
  return name;
}

}  // namespace simtest
