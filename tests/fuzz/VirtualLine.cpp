#include "tests/fuzz/VirtualLine.h"

#include <poll.h>

#include <algorithm>
#include <iterator>

namespace fuzz {
namespace {

// Short gaps in milliseconds, then gaps on either side of every time-out the
// host uses (700, 3500 and 7000 ms), then long silences.
constexpr int kLinearGaps = 100;
constexpr int64_t kEdgeGaps[] = {699,  700,  701,  3499, 3500,  3501,  6999, 7000,
                                 7001, 250,  500,  1000, 2000,  5000, 10000, 30000};
constexpr int64_t kReactiveStepMs = 4;

// A byte larger than the largest frame is no operation count a sane host reaches:
// it stands for a loop that never ends.
constexpr int kOperationLimit = 5'000'000;

bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0;
}

}  // namespace

int64_t GapDelayMs(uint8_t gap) {
  if (gap <= kLinearGaps) return gap;
  return kEdgeGaps[(gap - kLinearGaps - 1) % std::size(kEdgeGaps)];
}

int64_t ReactiveDelayMs(uint8_t gap) { return (gap - kReactiveGap) * kReactiveStepMs; }

void VirtualLine::Reset(std::vector<TargetByte> schedule, LineFaults faults) {
  auto onStop = std::move(m_onStop);
  auto onViolation = std::move(m_onViolation);
  *this = VirtualLine();
  m_onStop = std::move(onStop);
  m_onViolation = std::move(onViolation);
  m_schedule = std::move(schedule);
  m_faults = faults;
  ScheduleNext();
}

void VirtualLine::Violation(const std::string& what) {
  if (m_onViolation) m_onViolation(what);
}

void VirtualLine::Operation() {
  ++m_operations;
  if (m_operations > kOperationLimit) Violation("the host never stops using the line");
  if (m_operations == m_faults.stopAtOperation && m_onStop && m_onStop()) m_stopOperation = m_operations;
  Pump();
}

void VirtualLine::ScheduleNext() {
  if (m_next >= m_schedule.size()) {
    m_nextState = Next::None;
    return;
  }
  const uint8_t gap = m_schedule[m_next].gap;
  if (gap >= kReactiveGap) {
    m_nextState = Next::AwaitWrite;
  } else {
    m_nextState = Next::Scheduled;
    m_nextArrival = m_lastArrival + GapDelayMs(gap);
  }
}

void VirtualLine::Pump() {
  while (m_nextState == Next::Scheduled && m_nextArrival <= m_now) {
    // A byte that reaches a closed port is lost.
    if (m_open) m_rx.push_back(m_schedule[m_next].value);
    m_lastArrival = m_nextArrival;
    ++m_next;
    ScheduleNext();
  }
}

// ---- waits for a byte ----

void VirtualLine::BeginWait() {
  m_waitStart = m_now;
  m_waitFirstOperation = m_operations;
  m_waitWatchesStop = m_stopWatched;
}

void VirtualLine::EndGaveUpWait() {
  // A wait that watches STOP may end early once STOP has come; any other ends at its time-out.
  const bool cut = m_waitWatchesStop && m_stopOperation != 0 && m_stopOperation <= m_lastEmptyOperation;
  m_waits.push_back(HostWait{m_waitFirstOperation, m_lastEmptyOperation, m_waitStart, m_lastEmptyRead,
                             cut ? HostWait::End::CutByStop : HostWait::End::GaveUp});
  m_last = Last::Other;
  // The host gave up on the credit byte or the write result: the frame is over.
  if (m_inFrame && m_owed != Owed::Write) m_inFrame = false;
}

void VirtualLine::NoteEmptyRead() {
  // Two empty reads with no sleep between them: the first ended a wait the host gave up.
  if (m_last == Last::ReadEmpty) EndGaveUpWait();
  if (m_last == Last::Other) BeginWait();
  m_lastEmptyRead = m_now;
  m_lastEmptyOperation = m_operations;
  m_last = Last::ReadEmpty;
  if (m_inFrame && m_framesReadable && m_owed == Owed::Write)
    Violation("waited for a credit byte where its block frame called for a write");
}

void VirtualLine::NoteByteRead(uint8_t value) {
  if (m_last == Last::ReadEmpty) EndGaveUpWait();
  if (m_last == Last::Other) BeginWait();
  m_waits.push_back(HostWait{m_waitFirstOperation, m_operations, m_waitStart, m_now, HostWait::End::Byte, value});
  m_last = Last::Other;
}

void VirtualLine::Finish() {
  if (m_last == Last::ReadEmpty) EndGaveUpWait();
  m_last = Last::Other;
}

std::vector<int64_t> VirtualLine::Timeouts() const {
  std::vector<int64_t> lengths;
  for (const HostWait& w : m_waits)
    if (w.how == HostWait::End::GaveUp) lengths.push_back(w.Length());
  return lengths;
}

// ---- the port ----

bool VirtualLine::Open() {
  Operation();
  Finish();
  ++m_openCount;
  if (m_openCount == m_faults.openFailsAt) {
    m_open = false;
    return false;
  }
  m_open = true;
  Purge();
  return true;
}

void VirtualLine::Close() {
  Operation();
  Finish();
  m_open = false;
  Purge();
}

bool VirtualLine::ApplySettings() {
  Operation();
  Finish();
  if (!m_open) return false;
  ++m_settingsCount;
  if (m_settingsCount == m_faults.settingsFailAt) return false;
  Purge();
  return true;
}

int VirtualLine::Write(const uint8_t* bytes, int count) {
  Operation();
  Finish();
  if (!m_open || count <= 0) return 0;
  ++m_writeCount;
  int written = count;
  if (m_faults.shortWritesFrom != 0 && m_writeCount >= m_faults.shortWritesFrom) {
    written = count / 2;
    m_framesReadable = false;
  }
  if (written > 0) {
    m_writes.push_back(HostWrite{m_operations, m_now, std::vector<uint8_t>(bytes, bytes + written)});
    if (m_framesReadable) WatchFrameWrite(bytes, written);
  }
  // The target answers what it has heard.
  if (m_nextState == Next::AwaitWrite && written > 0) {
    m_nextState = Next::Scheduled;
    m_nextArrival = m_now + ReactiveDelayMs(m_schedule[m_next].gap);
  }
  return written;
}

int VirtualLine::Read(uint8_t* out, int count) {
  Operation();
  if (!m_open || count <= 0 || m_rx.empty()) {
    NoteEmptyRead();
    return 0;
  }
  int n = 0;
  while (n < count && !m_rx.empty()) {
    const uint8_t value = m_rx.front();
    m_rx.pop_front();
    out[n++] = value;
    m_reads.push_back(HostRead{m_operations, m_now, value});
    m_singles.clear();
    NoteByteRead(value);
    if (m_inFrame && m_framesReadable) WatchFrameRead(value);
  }
  return n;
}

int VirtualLine::Pending() {
  Pump();
  return m_open ? static_cast<int>(m_rx.size()) : 0;
}

bool VirtualLine::WaitForInput(int timeoutMs, int wakeFd) {
  Operation();
  if (!m_rx.empty()) Violation("the host waits while a received byte is waiting to be read");
  // The host sleeps only before it reads: an empty read followed by a sleep ended
  // a wait the host gave up, and this sleep begins the next.
  if (m_last == Last::ReadEmpty) EndGaveUpWait();
  if (m_last == Last::Other) BeginWait();
  m_last = Last::Wait;
  // STOP wakes the host at once, before any time passes.
  if (Readable(wakeFd)) {
    m_waitWatchesStop = true;
    return false;
  }
  const int64_t deadline = m_now + std::max(timeoutMs, 0);
  if (m_open && m_nextState == Next::Scheduled && m_nextArrival <= deadline) {
    m_now = std::max(m_now, m_nextArrival);
    Pump();
    return !m_rx.empty();
  }
  m_now = deadline;
  Pump();
  return !m_rx.empty();
}

// ---- block frames ----

void VirtualLine::WatchFrameWrite(const uint8_t* bytes, int count) {
  if (m_inFrame) {
    Frame& frame = m_frames.back();
    if (m_owed == Owed::Write) {
      if (m_outstanding + count > kCreditWindow) Violation("more than 16 uncredited frame bytes in flight");
      m_outstanding += count;
      frame.data.insert(frame.data.end(), bytes, bytes + count);
      if (static_cast<int>(frame.data.size()) > frame.length)
        Violation("a block frame carries more data than its length says");
      if (static_cast<int>(frame.data.size()) == frame.length) {
        uint8_t sum = 0;
        for (uint8_t b : frame.data) sum = static_cast<uint8_t>(sum + b);
        if (sum != frame.sum) Violation("a block frame's data sum does not match its data");
      }
      m_owed = Owed::Credit;
      return;
    }
    // Once its data is out, STOP lets the host leave a frame without its last credits
    // or its write result; nothing else does.
    const bool dataOut = static_cast<int>(frame.data.size()) == frame.length;
    if (!dataOut || m_stopOperation == 0)
      Violation(m_owed == Owed::Credit ? "wrote again in a block frame without reading the credit byte for its last write"
                                       : "wrote before reading the write result of its block frame");
    m_inFrame = false;
  }

  const bool header = count == 1 && (!m_singles.empty() || bytes[0] == kBlockStart);
  if (!header) {
    m_singles.clear();
    return;
  }
  if (m_singles.empty()) m_singlesOperation = m_operations;
  m_singles.push_back(bytes[0]);
  if (m_singles.size() < kBlockHeader) return;
  Frame frame;
  frame.headerOperation = m_singlesOperation;
  frame.length = m_singles[1] | m_singles[2] << 8;
  frame.sum = m_singles[3];
  m_singles.clear();
  if (frame.length < 4 || frame.length > 1024 || frame.length % 4 != 0)
    Violation("a block frame length that is not a multiple of 4 from 4 to 1024");
  m_inFrame = frame.length > 0;
  m_frames.push_back(std::move(frame));
  m_outstanding = kBlockHeader;
  m_owed = Owed::Write;
}

void VirtualLine::WatchFrameRead(uint8_t value) {
  Frame& frame = m_frames.back();
  switch (m_owed) {
    case Owed::Write:
      Violation(frame.credits.empty() ? "read a byte between a block frame's header and its first data"
                                      : "read two credit bytes for one write of a block frame");
      return;
    case Owed::Credit: {
      frame.credits.push_back(value);
      // A credit beyond what is outstanding opens the window no wider than 16 bytes.
      m_outstanding = std::max(0, m_outstanding - value);
      const bool dataOut = static_cast<int>(frame.data.size()) >= frame.length;
      // A full window makes the next write an empty one, answered by a credit byte too.
      if (!dataOut) m_owed = m_outstanding < kCreditWindow ? Owed::Write : Owed::Credit;
      else m_owed = m_outstanding > 0 ? Owed::Credit : Owed::Result;
      return;
    }
    case Owed::Result:
      frame.resultOperation = m_operations;
      m_inFrame = false;
      return;
  }
}

VirtualLine& Line() {
  static VirtualLine line;
  return line;
}

}  // namespace fuzz
