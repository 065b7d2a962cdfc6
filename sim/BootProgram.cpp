/*
 * Emulates the boot program on the UART. Run alternates Detect and Download and restores the
 * detection format whenever one of them asks to start again. It stops when a whole loader is in
 * image_ or on abort. Detect checks a probe and an 8-byte setup frame, acknowledges it and
 * switches rate. Download gathers XOR-checked frames until a zero-length end frame. BootFaults can
 * silence, misanswer, add NAKs, reject or stop.
 */
#include "sim/BootProgram.h"

#include <array>

namespace sim {

namespace {
using Clock = BoardEvents::Clock;
// Bytes of one frame must follow each other closely; a pause this long inside
// the setup frame or the loader download sends the boot program back to
// waiting for the probe at the detection rate.
constexpr auto kByteGap = std::chrono::milliseconds(500);
// Only the wait for a frame's length byte is this long. A quiet line for longer ends the download
// with Step::Again.
constexpr auto kFrameGap = std::chrono::milliseconds(1500);
constexpr std::array<uint8_t, 4> kSetupMarks = {0x06, 0x53, 0x50, 0x54};  // bytes 0, 1, 3, 5
// Rates by the setup frame's index: 1200 doubled up to 38400, then 57600 and 115200.
constexpr uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr int kMaxRateIndex = 7;
}  // namespace

const LineFormat BootProgram::kDetectionFormat{2400, 8, 'N', 1};

BootProgram::BootProgram(Uart& uart, BootFaults faults, const EventLog& log)
    : uart_(uart), faults_(faults), log_(log) {}

std::optional<std::vector<uint8_t>> BootProgram::Run() {
  uart_.SetFormat(kDetectionFormat);
  for (;;) {
    Step step = Detect();
    if (step == Step::Detected) step = Download();
    if (step == Step::Done) return std::move(image_);
    if (step == Step::Aborted) return std::nullopt;
    // If restoring the detection format reports failure, Run gives up with nothing.
    if (!BackToDetection()) return std::nullopt;
  }
}

bool BootProgram::BackToDetection() { return uart_.WriteThenSetFormat({}, kDetectionFormat); }

std::vector<uint8_t> BootProgram::Acknowledgement() const {
  // Each fault NAK comes before the ACK. Without the fault, the answer is one ACK.
  std::vector<uint8_t> answer(static_cast<size_t>(faults_.naks), kNak);
  answer.push_back(kAck);
  return answer;
}

BootProgram::Step BootProgram::Detect() {
  for (;;) {
    const auto probe = uart_.ReadByte(Clock::time_point::max());
    if (!probe) return Step::Aborted;
    if (*probe != kProbe) continue;
    std::array<uint8_t, kSetupSize> setup{};
    size_t got = 0;
    for (; got < kSetupSize; ++got) {
      const auto b = uart_.ReadByte(Clock::now() + kByteGap);
      if (!b) break;
      setup[got] = *b;
    }
    if (got < kSetupSize) {
      log_("boot: probe followed by %zu setup bytes only", got);
      continue;
    }
    uint8_t check = 0;
    for (size_t i = 0; i + 1 < kSetupSize; ++i) check ^= setup[i];
    // setup[7] must be the XOR of bytes 0..6. Bytes 2, 4 and 6 carry the rate index, the parity
    // code and the stop byte. Stop byte 1 gives one stop bit, 2 or 3 give two, and 0 or anything
    // above 3 is rejected. Index 7 selects 115200.
    const int index = setup[2], parity = setup[4], stop = setup[6] - 1;
    const bool marks = setup[0] == kSetupMarks[0] && setup[1] == kSetupMarks[1] &&
                       setup[3] == kSetupMarks[2] && setup[5] == kSetupMarks[3];
    if (check != setup[7] || !marks || index > kMaxRateIndex || !ParityFromCode(parity) || stop < 0 || stop > 2) {
      log_("boot: setup frame rejected (check %02X, expected %02X): no answer", setup[7], check);
      continue;
    }
    if (faults_.silent) {
      log_("boot: setup frame ignored (fault)");
      continue;
    }
    LineFormat next{kRates[index], 8, ParityFromCode(parity), stop == 0 ? 1 : 2};
    if (faults_.answer) {
      log_("boot: setup frame answered with %02X (fault)", *faults_.answer);
      uart_.WriteByte(*faults_.answer);
      continue;
    }
    log_("boot: detected; moving to %u baud, parity %c, %d stop bits", next.baud, next.parity, next.stopBits);
    // The new rate holds from the end of the ACK on.
    return uart_.WriteThenSetFormat(Acknowledgement(), next) ? Step::Detected : Step::Aborted;
  }
}

BootProgram::Step BootProgram::Download() {
  image_.clear();
  for (uint32_t frame = 1;; ++frame) {
    // A pause this long means the host gave up: wait for detection again.
    const auto length = uart_.ReadByte(Clock::now() + kFrameGap);
    if (!length) return uart_.Aborted() ? Step::Aborted : Step::Again;
    std::vector<uint8_t> payload;
    uint8_t check = *length;
    bool complete = true;
    // The loop reads L payload bytes and then the check byte. For L = 31, above kMaxPayload, it
    // reads nothing, so the frame is refused below.
    for (size_t i = 0; i <= *length && *length <= kMaxPayload; ++i) {
      const auto b = uart_.ReadByte(Clock::now() + kByteGap);
      if (!b) {
        complete = false;
        break;
      }
      if (i == *length) {
        check ^= *b;
      } else {
        payload.push_back(*b);
        check ^= *b;
      }
    }
    if (!complete) {
      log_("boot: loader frame %u incomplete", frame);
      return uart_.Aborted() ? Step::Aborted : Step::Again;
    }
    // Length 0 is followed only by its check byte, which must be 0 for the end frame to count.
    if (*length == 0) {
      if (check != 0) {
        log_("boot: bad end frame");
        return Step::Again;
      }
      log_("boot: end frame; %zu bytes received in %u frames", image_.size(), frame - 1);
      return Step::Done;
    }
    if (frame == faults_.stopAtFrame) {
      log_("boot: silent from loader frame %u on (fault)", frame);
      // Every byte is swallowed until ReadByte returns nothing, which Detect also treats as the
      // abort.
      while (uart_.ReadByte(Clock::time_point::max())) {
      }
      return Step::Aborted;
    }
    const bool rejected = frame == faults_.rejectFrame;
    if (rejected) faults_.rejectFrame = 0;  // once per board
    // The size check comes before appending, so the frame that would push the image past kMaxImage
    // is refused.
    const bool bad = *length > kMaxPayload || check != 0 || rejected || image_.size() + payload.size() > kMaxImage;
    if (bad) {
      log_("boot: loader frame %u (%u bytes) failed its check: NAK", frame, unsigned{*length});
      // Back at the detection rate once the NAK is out.
      return uart_.WriteThenSetFormat({kNak}, kDetectionFormat) ? Step::Again : Step::Aborted;
    }
    image_.insert(image_.end(), payload.begin(), payload.end());
    for (const uint8_t b : Acknowledgement()) uart_.WriteByte(b);
  }
}

}  // namespace sim
