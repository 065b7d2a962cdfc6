#pragma once
// An in-memory serial line with a virtual millisecond clock, standing behind the
// fuzz build's CSerialLink and MsClock. The target's bytes are a fixed schedule:
// each byte arrives a gap after the one before it, or a short delay after the
// host's next write. Time moves only while the host waits for input, so a
// seven-second time-out costs nothing.
//
// The line also watches the host: every time-out it sits out, every block frame
// it sends and the credit window of that frame.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

struct TargetByte {
  uint8_t gap;  // see GapDelayMs / ReactiveDelayMs
  uint8_t value;
};

// Gap codes below kReactiveGap delay a byte after the previous one's arrival;
// codes from kReactiveGap on make it arrive a little after the host's next write.
inline constexpr uint8_t kReactiveGap = 0xC0;
int64_t GapDelayMs(uint8_t gap);
int64_t ReactiveDelayMs(uint8_t gap);

// What the target can make the port do besides sending bytes.
struct LineFaults {
  int openFailsAt = 0;       // the n-th Open fails (1-based; 0 never)
  int settingsFailAt = 0;    // the n-th SetLineSettings fails
  int shortWritesFrom = 0;   // from the n-th write on, writes report fewer bytes
  int stopAtOperation = 0;   // STOP is pressed just before the n-th link operation
};

// One host write, as the target saw it.
struct HostWrite {
  int operation;  // the link operation it was, counted from 1
  int64_t at;
  std::vector<uint8_t> bytes;  // the bytes the link reported as written
};

// One byte the host took from the line.
struct HostRead {
  int operation;
  int64_t at;
  uint8_t value;
};

// Something the host did that the protocol forbids; the harness turns it into a crash.
using ViolationHandler = std::function<void(const std::string&)>;

class VirtualLine {
 public:
  static constexpr int kCreditWindow = 16;
  static constexpr int kBlockHeader = 4;
  static constexpr uint8_t kBlockStart = 0xAA;

  void Reset(std::vector<TargetByte> schedule, LineFaults faults);

  // ---- the port, as CSerialLink uses it ----
  bool Open();
  void Close();
  bool ApplySettings();  // false when the fault says so; purges the input otherwise
  int Write(const uint8_t* bytes, int count);
  int Read(uint8_t* out, int count);
  bool WaitForInput(int timeoutMs);
  int64_t Now() const { return m_now; }
  bool IsOpen() const { return m_open; }

  // ---- what the harness looks at afterwards ----
  const std::vector<HostWrite>& Writes() const { return m_writes; }
  const std::vector<HostRead>& Reads() const { return m_reads; }
  // Length of every wait for a byte that ended without one, in order; complete
  // once Finish() has been called after the run.
  const std::vector<int64_t>& Timeouts() const { return m_timeouts; }
  void Finish();
  // Arrival of the last scheduled byte that reached the line (0 if none did).
  int64_t LastArrival() const { return m_lastArrival; }
  int Operations() const { return m_operations; }
  bool WritesCameOutShort() const { return !m_framesReadable; }
  int OpenCount() const { return m_openCount; }

  struct Frame {
    int length = 0;
    uint8_t sum = 0;
    std::vector<uint8_t> data;  // data bytes written so far
  };
  // Block frames the host began, in order (header seen).
  const std::vector<Frame>& Frames() const { return m_frames; }

  std::function<void()> m_onStop;
  ViolationHandler m_onViolation;

 private:
  enum class Next { Scheduled, AwaitWrite, None };
  enum class Last { Other, ReadEmpty, Wait };

  void Operation();
  void Pump();
  void ScheduleNext();
  void Purge() { m_rx.clear(); }
  void NoteRead(bool gotByte);
  void WatchFrames(const uint8_t* bytes, int count);
  void Violation(const std::string& what);

  std::vector<TargetByte> m_schedule;
  LineFaults m_faults;
  size_t m_next = 0;
  Next m_nextState = Next::None;
  int64_t m_nextArrival = 0;
  int64_t m_lastArrival = 0;
  int64_t m_now = 0;
  bool m_open = false;
  std::deque<uint8_t> m_rx;
  int m_operations = 0;
  int m_openCount = 0;
  int m_settingsCount = 0;
  int m_writeCount = 0;

  std::vector<HostWrite> m_writes;
  std::vector<HostRead> m_reads;

  // Waits for one byte: a run of empty reads, each but the last followed by a wait.
  Last m_last = Last::Other;
  int64_t m_waitStart = 0;
  int64_t m_lastEmptyRead = 0;
  std::vector<int64_t> m_timeouts;

  // Block frames: four single-byte writes with no read between them open a frame
  // when the first is the start byte; the credit window is watched until its data is out.
  std::vector<uint8_t> m_singles;
  std::vector<Frame> m_frames;
  bool m_inFrame = false;
  int m_outstanding = 0;
  bool m_creditSinceWrite = true;
  bool m_framesReadable = true;  // false once a short write has garbled the frames
};

VirtualLine& Line();

}  // namespace fuzz
