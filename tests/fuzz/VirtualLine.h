#pragma once
// An in-memory serial line with a virtual millisecond clock, standing behind the
// fuzz build's serial link and the engine's clock. The target's bytes are a fixed
// schedule: each byte arrives a gap after the one before it, or a short delay
// after the host's next write. Time moves only while the host waits for input, so
// a seven-second time-out costs nothing.
//
// The line also watches the host: every wait for a byte and how it ended, every
// block frame it sends, the credit window of that frame and the credit bytes it
// reads for it.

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

// One wait of the host for one byte: reads (and sleeps between them) until a byte
// came or the host gave up.
struct HostWait {
  enum class End { Byte, GaveUp, CutByStop };
  int firstOperation;
  int lastOperation;
  int64_t start;
  int64_t end;
  End how;
  uint8_t value = 0;  // End::Byte only
  int64_t Length() const { return end - start; }
};

// Something the host did that the protocol forbids; the harness turns it into a crash.
using ViolationHandler = std::function<void(const std::string&)>;

class VirtualLine {
 public:
  static constexpr int kCreditWindow = 16;
  static constexpr int kBlockHeader = 4;
  static constexpr uint8_t kBlockStart = 0xAA;
  void Reset(std::vector<TargetByte> schedule, LineFaults faults);

  // ---- the port, as the fuzz build's serial link uses it ----
  bool Open();
  void Close();
  bool ApplySettings();  // false when the fault says so; purges the input otherwise
  int Write(const uint8_t* bytes, int count);
  int Read(uint8_t* out, int count);
  // Returns at once, with no time passed, when wakeFd (if >= 0) is readable.
  bool WaitForInput(int timeoutMs, int wakeFd);
  // Bytes a read would bring now; no time passes and no operation is counted.
  int Pending();
  int64_t Now() const { return m_now; }
  bool IsOpen() const { return m_open; }
  // While the host looks for a target, STOP may end its waits early.
  void WatchStop(bool on) { m_stopWatched = on; }

  // ---- what the harness looks at afterwards ----
  const std::vector<HostWrite>& Writes() const { return m_writes; }
  const std::vector<HostRead>& Reads() const { return m_reads; }
  // Every wait for a byte, in order; complete once Finish() has been called after the run.
  const std::vector<HostWait>& Waits() const { return m_waits; }
  // Length of every wait that the host gave up, in order.
  std::vector<int64_t> Timeouts() const;
  void Finish();
  // Arrival of the last scheduled byte that reached the line (0 if none did).
  int64_t LastArrival() const { return m_lastArrival; }
  int Operations() const { return m_operations; }
  bool WritesCameOutShort() const { return !m_framesReadable; }
  int OpenCount() const { return m_openCount; }
  // The operation just before which STOP was pressed (0 when it was not).
  int StopOperation() const { return m_stopOperation; }

  struct Frame {
    int headerOperation = 0;  // the write of its start byte
    int length = 0;
    uint8_t sum = 0;
    std::vector<uint8_t> data;     // data bytes written so far
    std::vector<uint8_t> credits;  // credit bytes read for it, in order
    int resultOperation = 0;       // the read that took its write result (0: none)
  };
  // Block frames the host began, in order (header seen).
  const std::vector<Frame>& Frames() const { return m_frames; }

  // Called just before the stop operation; returns whether STOP was pressed.
  std::function<bool()> m_onStop;
  ViolationHandler m_onViolation;

 private:
  enum class Next { Scheduled, AwaitWrite, None };
  enum class Last { Other, ReadEmpty, Wait };
  // What the host owes its open block frame next.
  enum class Owed { Write, Credit, Result };

  void Operation();
  void Pump();
  void ScheduleNext();
  void Purge() { m_rx.clear(); }
  void BeginWait();
  void EndGaveUpWait();
  void NoteEmptyRead();
  void NoteByteRead(uint8_t value);
  void WatchFrameWrite(const uint8_t* bytes, int count);
  void WatchFrameRead(uint8_t value);
  void Violation(const std::string& what);

  std::vector<TargetByte> m_schedule;
  LineFaults m_faults;
  size_t m_next = 0;
  Next m_nextState = Next::None;
  int64_t m_nextArrival = 0;
  int64_t m_lastArrival = 0;
  int64_t m_now = 0;
  bool m_open = false;
  bool m_stopWatched = false;
  std::deque<uint8_t> m_rx;
  int m_operations = 0;
  int m_openCount = 0;
  int m_settingsCount = 0;
  int m_writeCount = 0;
  int m_stopOperation = 0;

  std::vector<HostWrite> m_writes;
  std::vector<HostRead> m_reads;

  // The wait in progress: a run of empty reads, each but the last followed by a sleep.
  Last m_last = Last::Other;
  int64_t m_waitStart = 0;
  int m_waitFirstOperation = 0;
  bool m_waitWatchesStop = false;
  int64_t m_lastEmptyRead = 0;
  int m_lastEmptyOperation = 0;
  std::vector<HostWait> m_waits;

  // Block frames: four single-byte writes with no read between them open a frame
  // when the first is the start byte; the frame is watched until its write result.
  std::vector<uint8_t> m_singles;
  int m_singlesOperation = 0;
  std::vector<Frame> m_frames;
  bool m_inFrame = false;
  Owed m_owed = Owed::Write;
  int m_outstanding = 0;
  bool m_framesReadable = true;  // false once a short write has garbled the frames
};

VirtualLine& Line();

}  // namespace fuzz
