// The boot program model fed whole transcripts of what a host sends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "sim/BootProgram.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;
// The answer bytes come from the model itself, so the expected answer sequences below stay in step
// with it.
constexpr uint8_t kAck = BootProgram::kAck, kNak = BootProgram::kNak;

// Stands in for the line: takes every character the UART transmits.
class DrainingLine {
 public:
  // The wake callback only sets pending_ under the lock. The thread waits with pending_ as its
  // predicate, so a wake that comes before the thread first waits is not lost.
  explicit DrainingLine(Uart& uart) : uart_(uart) {
    uart_.SetTxWake([this] {
      std::lock_guard lock(mutex_);
      pending_ = true;
      cv_.notify_one();
    });
    thread_ = std::thread([this] { Loop(); });
  }
  // Setting stop_ under the lock wakes the loop, and the wake callback is removed only after the
  // join. RunBoot waits for the transmitter to drain before calling this, so no answer is missed.
  Bytes Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      cv_.notify_one();
    }
    thread_.join();
    uart_.SetTxWake(nullptr);
    return sent_;
  }

 private:
  // pending_ is cleared before the lock is dropped, so a wake during the drain sets it again and
  // forces another pass. Draining unlocked keeps the wake callback from blocking on mutex_. Each
  // character taken is acknowledged with TxDone.
  void Loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      cv_.wait(lock, [&] { return pending_ || stop_; });
      pending_ = false;
      lock.unlock();
      while (const auto c = uart_.TakeTx()) {
        sent_.push_back(c->value);
        uart_.TxDone();
      }
      lock.lock();
    }
  }
  Uart& uart_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false, stop_ = false;
  Bytes sent_;
  std::thread thread_;
};

// The check is the XOR of every byte after the first. For index 7 it is
// 0x06^0x53^0x07^0x50^0x00^0x54^0x01 = 0x57, and a bad frame carries its complement, 0xA8.
Bytes Detection(uint8_t index = 7, bool goodCheck = true) {
  Bytes frame{0x28, 0x06, 0x53, index, 0x50, 0x00, 0x54, 0x01};
  uint8_t check = 0;
  for (size_t i = 1; i < frame.size(); ++i) check ^= frame[i];
  frame.push_back(goodCheck ? check : static_cast<uint8_t>(~check));
  return frame;
}

// Each frame is a length byte of at most 30, then the data, then a check that XORs the length with
// the data. The 75-byte kImage gives frames of 30, 30 and 15 bytes. corruptFrame counts from 1 and
// flips the low bit of that frame's check; 0 spoils none.
Bytes Frames(const Bytes& image, int corruptFrame = 0) {
  Bytes out;
  int number = 0;
  for (size_t at = 0; at < image.size(); at += 30) {
    const size_t length = std::min<size_t>(30, image.size() - at);
    uint8_t check = static_cast<uint8_t>(length);
    out.push_back(static_cast<uint8_t>(length));
    for (size_t i = 0; i < length; ++i) {
      out.push_back(image[at + i]);
      check ^= image[at + i];
    }
    out.push_back(++number == corruptFrame ? static_cast<uint8_t>(check ^ 1) : check);
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Outcome {
  std::optional<Bytes> image;
  Bytes answers;
  LineFormat format;
};

// The whole transcript is queued in the receiver before the boot program runs. Setting SIM_LOG in
// the environment turns on the event log.
Outcome RunBoot(const Bytes& transcript, BootFaults faults = {}) {
  BoardEvents events;
  Uart uart(events);
  uart.Reset(BootProgram::kDetectionFormat);
  for (uint8_t b : transcript) uart.Receive(b);
  DrainingLine line(uart);
  EventLog log(getenv("SIM_LOG") != nullptr);
  BootProgram boot(uart, faults, log);
  Outcome outcome;
  outcome.image = boot.Run();
  uart.WaitTxDrained();
  outcome.answers = line.Stop();
  outcome.format = uart.Format();
  return outcome;
}

const Bytes kImage = [] {
  Bytes image(75);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}();
// This is a frame of length 0 whose check is 0. The tests place it after the last loader frame,
// and it draws no answer of its own.
const Bytes kEnd{0x00, 0x00};

TEST(BootProgram, AcceptsTheSetupFrameAndEachLoaderFrame) {
  const Outcome o = RunBoot(Concat({Detection(), Frames(kImage), kEnd}));
  ASSERT_TRUE(o.image);
  EXPECT_EQ(*o.image, kImage);
  EXPECT_EQ(o.answers, Bytes(4, kAck));  // setup frame and three loader frames
  EXPECT_EQ(o.format, (LineFormat{115200, 8, 'N', 1}));
}

TEST(BootProgram, SendsTheConfiguredNaksBeforeEveryAck) {
  BootFaults faults;
  faults.naks = 2;
  const Outcome o = RunBoot(Concat({Detection(), Frames(kImage), kEnd}), faults);
  ASSERT_TRUE(o.image);
  EXPECT_EQ(*o.image, kImage);
  Bytes expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {kNak, kNak, kAck});
  EXPECT_EQ(o.answers, expected);
}

TEST(BootProgram, RejectedExchangesAnswerAsTheContractSays) {
  struct Case {
    const char* name;
    Bytes transcript;
    Bytes answers;  // for the whole transcript, the good retry included
    BootFaults faults;
  };
  BootFaults reject;
  reject.rejectFrame = 2;
  const Bytes good = Concat({Detection(), Frames(kImage), kEnd});
  // Each bad prefix is followed by the good transcript. A rejected loader frame draws a NAK after
  // the ACKs for the setup frame and frame 1, and the good run then adds four ACKs. {3, 1, 2, 3,
  // 3} is a 3-byte frame with check 3^1^2^3 = 3, so only the fault rejects it.
  const Case cases[] = {
      {"bad setup check: silence", Concat({Detection(7, false), good}), Bytes(4, kAck), {}},
      {"noise before the probe is ignored", Concat({{0x00, 0x55, 0x06}, good}), Bytes(4, kAck), {}},
      {"rate index beyond the table: silence", Concat({Detection(9), good}), Bytes(4, kAck), {}},
      {"bad loader frame check: NAK, detection again", Concat({Detection(), Frames(kImage, 2), good}),
       Bytes{kAck, kAck, kNak, kAck, kAck, kAck, kAck}, {}},
      {"boot-reject fault: NAK, detection again", Concat({Detection(), {3, 1, 2, 3, 3}, {3, 1, 2, 3, 3}, good}),
       Bytes{kAck, kAck, kNak, kAck, kAck, kAck, kAck}, reject},
  };
  for (const Case& c : cases) {
    const Outcome o = RunBoot(c.transcript, c.faults);
    ASSERT_TRUE(o.image) << c.name;
    EXPECT_EQ(*o.image, kImage) << c.name;
    EXPECT_EQ(o.answers, c.answers) << c.name;
  }
}

TEST(BootProgram, SetupFrameChoosesTheRateOfTheLoaderDownload) {
  const uint32_t rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  // Index n of the setup frame selects rates[n]; index 9 is refused in the test above.
  for (uint8_t index = 0; index < 8; ++index) {
    const Outcome o = RunBoot(Concat({Detection(index), Frames(kImage), kEnd}));
    EXPECT_EQ(o.format.baud, rates[index]);
  }
}

}  // namespace
}  // namespace sim
