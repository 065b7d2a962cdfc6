#pragma once
// A small host written from the line contract alone, to drive the board twin
// from tests: the twin runs as its own process on a pseudo-terminal, and these
// functions play the host's side of each exchange.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// morvex-board started with the given options; stopped with SIGTERM when dropped.
class BoardProcess {
 public:
  explicit BoardProcess(const std::vector<std::string>& args);
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  const std::string& Port() const { return port_; }  // the slave from the "ready" line
  // Exit status once the twin has ended by itself, nothing at the time-out.
  std::optional<int> Wait(milliseconds timeout);
  int Stop();                // SIGTERM, then the exit status
  std::string Output();      // what it printed on stdout after "ready"
  std::string Errors() const;  // its stderr so far

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string port_, output_, errorFile_;
  std::optional<int> status_;
};

class HostPort {
 public:
  explicit HostPort(const std::string& path, speed_t speed = B2400);
  ~HostPort();
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  // New line settings; what has been written leaves first, what has arrived is discarded.
  void SetSpeed(speed_t speed);
  void Write(const Bytes& bytes);
  void Write(uint8_t byte) { Write(Bytes{byte}); }
  std::optional<uint8_t> Read(milliseconds timeout);
  // Everything that arrives until the line has been quiet for `quiet`.
  Bytes ReadUntilQuiet(milliseconds quiet);

 private:
  int fd_ = -1;
};

// Contract values.
inline constexpr uint8_t kProbe = 0x28, kAck = 0x06, kNak = 0x15;
inline constexpr uint8_t kSyncRequest = 0xAA, kSyncReply = 0x99, kWriteOk = 0x99, kBadSum = 0x66;
inline constexpr uint32_t kFlashId = 0x00B100B0;
inline constexpr uint8_t kBankMain = 0x80, kBankOgm = 0x81;
inline constexpr int kMainSectors = 103, kOgmSectors = 26;

Bytes SetupFrame(uint8_t rateIndex = 7, bool goodCheck = true);

// Probe and setup frame at 2400 baud; the answer bytes up to the first that is
// neither NAK (ACK included), or all that came before 700 ms of silence.
Bytes Detect(HostPort& port, const Bytes& setup = SetupFrame());

struct RunParameters {
  uint32_t options = 0x10;  // bit 0 main, bit 1 OGM, bit 4 always
  uint32_t mainLength = 0, ogmLength = 0;  // file lengths + 4
  uint32_t lineFormat = 3;
};
RunParameters ParametersFor(const Bytes* main, const Bytes* ogm);

// The loader frames at 115200 baud, each acknowledged (NAKs skipped), then the
// end frame. False when a frame is not acknowledged.
bool SendLoader(HostPort& port, const Bytes& loader, const RunParameters& params);

// Reopens the line at 115200 and runs the 0xAA / 0x99 exchange.
bool Synchronise(HostPort& port);

struct IdReport {
  uint32_t id = 0;
  uint8_t bank = 0;
};
std::optional<IdReport> ReceiveIdReport(HostPort& port);
// The erase report bytes as they came (stops at the first missing one).
Bytes ReceiveEraseReport(HostPort& port, int sectors);

struct BlockResult {
  bool credited = false;          // every frame byte was credited
  std::optional<uint8_t> result;  // the write result
};
// How a host paces a block frame's bytes.
enum class Pacing {
  kWindow,    // at most 16 uncredited bytes in flight, refilled after each credit
  kOneByte,   // the header, then one data byte per credit (the least the contract allows)
  kNoWindow,  // the whole frame in one write
};
// One block frame.
BlockResult SendBlock(HostPort& port, const Bytes& data, Pacing pacing = Pacing::kWindow, bool badSum = false);

uint32_t Checksum(const Bytes& file);

struct ImageResult {
  bool blocksOk = false;
  std::optional<uint32_t> reply;  // the checksum reply
};
// Blocks of 1 KiB (the last padded to a multiple of four), then the checksum
// frame and its reply. `carryOn` keeps sending after a failed block.
ImageResult SendImage(HostPort& port, const Bytes& file, bool carryOn = false, Pacing pacing = Pacing::kWindow);

// Identification, erase report, the quiet read and the image, for one bank.
struct PassResult {
  std::optional<IdReport> id;
  Bytes erase;
  ImageResult image;
};
PassResult ProgramBank(HostPort& port, const Bytes& file, int sectors, bool carryOn = false,
                       Pacing pacing = Pacing::kWindow);

Bytes Pattern(size_t size, uint32_t seed);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);
std::string TempDir();

}  // namespace simtest
