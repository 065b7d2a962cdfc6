#include "tests/fuzz/VirtualLine.h"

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
  if (m_operations == m_faults.stopAtOperation && m_onStop) m_onStop();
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

void VirtualLine::NoteRead(bool gotByte) {
  if (!gotByte) {
    // Two empty reads with no wait between them: the first ended a wait that timed out.
    if (m_last == Last::ReadEmpty) m_timeouts.push_back(m_lastEmptyRead - m_waitStart);
    if (m_last != Last::Wait) m_waitStart = m_now;
    m_lastEmptyRead = m_now;
    m_last = Last::ReadEmpty;
    return;
  }
  if (m_last == Last::ReadEmpty) m_timeouts.push_back(m_lastEmptyRead - m_waitStart);
  m_last = Last::Other;
}

void VirtualLine::Finish() {
  if (m_last == Last::ReadEmpty) m_timeouts.push_back(m_lastEmptyRead - m_waitStart);
  m_last = Last::Other;
}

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
    if (m_framesReadable) WatchFrames(bytes, written);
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
    NoteRead(false);
    return 0;
  }
  int n = 0;
  while (n < count && !m_rx.empty()) {
    out[n] = m_rx.front();
    m_rx.pop_front();
    m_reads.push_back(HostRead{m_operations, m_now, out[n]});
    m_singles.clear();
    if (m_inFrame) {
      m_outstanding -= out[n];
      m_creditSinceWrite = true;
    }
    ++n;
  }
  NoteRead(true);
  return n;
}

bool VirtualLine::WaitForInput(int timeoutMs) {
  Operation();
  if (!m_rx.empty()) Violation("the host waits while a received byte is waiting to be read");
  m_last = Last::Wait;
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

void VirtualLine::WatchFrames(const uint8_t* bytes, int count) {
  if (m_inFrame) {
    Frame& frame = m_frames.back();
    if (!m_creditSinceWrite)
      Violation("two writes of one block frame without a credit byte read between them");
    if (m_outstanding + count > kCreditWindow)
      Violation("more than 16 uncredited frame bytes in flight");
    m_outstanding += count;
    m_creditSinceWrite = false;
    frame.data.insert(frame.data.end(), bytes, bytes + count);
    if (static_cast<int>(frame.data.size()) > frame.length)
      Violation("a block frame carries more data than its length says");
    if (static_cast<int>(frame.data.size()) >= frame.length) {
      m_inFrame = false;
      uint8_t sum = 0;
      for (uint8_t b : frame.data) sum = static_cast<uint8_t>(sum + b);
      if (sum != frame.sum) Violation("a block frame's data sum does not match its data");
    }
    return;
  }

  const bool header = count == 1 && (!m_singles.empty() || bytes[0] == kBlockStart);
  if (!header) {
    m_singles.clear();
    return;
  }
  m_singles.push_back(bytes[0]);
  if (m_singles.size() < kBlockHeader) return;
  Frame frame;
  frame.length = m_singles[1] | m_singles[2] << 8;
  frame.sum = m_singles[3];
  m_singles.clear();
  if (frame.length < 4 || frame.length > 1024 || frame.length % 4 != 0)
    Violation("a block frame length that is not a multiple of 4 from 4 to 1024");
  m_inFrame = frame.length > 0;
  m_frames.push_back(std::move(frame));
  m_outstanding = kBlockHeader;
  m_creditSinceWrite = true;
}

VirtualLine& Line() {
  static VirtualLine line;
  return line;
}

}  // namespace fuzz
