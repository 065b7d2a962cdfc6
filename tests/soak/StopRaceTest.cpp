// STOP pressed while a session is on its way out, after its last look at the stop
// request: the session still ends as it would have, and the dialog must come to rest
// with idle controls, START usable and no polling behind them.
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "tests/session/harness/DialogHarness.h"

namespace {

struct EndCase {
  const char* name;
  // The last steps of a successful session, after which it only returns.
  std::function<void(CDownloadDlg&)> lastSteps;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class StopAtTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(StopAtTheEnd, LeavesIdleControlsWithStartUsable) {
  DialogHarness h;
  CDownloadDlg& d = h.Dlg();
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;
  std::atomic<bool> lastStepsDone{false};
  d.m_threadBody = [&](CDownloadDlg* dlg) -> unsigned {
    GetParam().lastSteps(*dlg);
    lastStepsDone = true;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return stopped; });
    return 1;
  };
  // The controls as START and a detection leave them.
  d.DisableSettings();
  d.m_btnStart->setEnabled(false);
  d.m_btnStop->setEnabled(true);
  d.StartDownloadThread();
  ASSERT_TRUE(h.WaitUntil([&] { return lastStepsDone.load(); }, 5000));

  d.m_btnStop->click();
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  cv.notify_all();
  ASSERT_TRUE(h.WaitUntil([&] { return !d.IsDownloadThreadRunning(); }, 5000));
  EXPECT_TRUE(h.ControlsIdle());
  EXPECT_FALSE(d.IsDetectionTimerRunning());
}

const EndCase kEnds[] = {
    {"NotContinuous",
     [](CDownloadDlg& d) {
       d.EnableSettings();
       d.EnableStart();
     }},
    {"ContinuousRearmed",
     [](CDownloadDlg& d) {
       d.EnableSettings();
       d.ResetRunState();
       d.StartDetectionTimer();
     }},
};

INSTANTIATE_TEST_SUITE_P(Sessions, StopAtTheEnd, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
