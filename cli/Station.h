#pragma once
// The production station: one engine per port, each on its own thread, all
// started at once and watched from the calling thread until every port has
// ended. It restarts a port after a failed board with --boards 0, stops a port
// that waited longer than --timeout, stops every port on SIGINT or SIGTERM, and
// draws the live lines at most ten times a second. With --boards 0 a port whose
// device went away waits for it to come back, then goes on with the next board.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DeviceReturn.h"
#include "cli/ExitStatus.h"
#include "cli/PortPlan.h"
#include "cli/PortView.h"
#include "session/DownloadSession.h"

namespace cli {

class Station : public PortEvents {
 public:
  struct Shared {
    StationOutput* output = nullptr;
    PortSessionLog* log = nullptr;
    RecordKeeper* record = nullptr;  // null: --no-record
    bool live = false;                       // the output has live lines to draw
    int resizeFd = -1;                       // a signalfd for SIGWINCH: the live lines are drawn anew
  };

  Station(const CliOptions& options, const std::vector<PlannedPort>& ports, const Shared& shared);
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Runs every port until each has ended, settles the rows the record could
  // not take yet and prints the summary. stopFd becomes readable when the user
  // interrupts (a signalfd for SIGINT, SIGTERM and SIGHUP).
  ExitStatus Run(int stopFd);

  // ---- from the engines' threads ----
  void RunEnded(int port, RunOutcome outcome) override;
  void PortChanged() override;

 private:
  enum class StopReason { None, Interrupt, Timeout };
  struct Port {
    std::unique_ptr<PortView> view;
    std::unique_ptr<CDownloadSession> engine;
    RunChoices choices;
    bool running = false;
    StopReason stop = StopReason::None;
    std::string device;
    bool presentAtStart = false;
    bool awaitingDevice = false;  // running, with no engine run until the device is back
  };

  void StartPort(Port& port, bool nextBoard);
  void HandleRunEnd(Port& port, RunOutcome outcome);
  void EndPort(Port& port, PortEnd end, const QString& why);
  void StopEveryPort();
  // A station port whose device is gone waits for it instead of failing for good.
  bool AwaitsDevice(const Port& port) const;
  void AwaitDevice(Port& port, bool nextBoard);
  // Starts the ports whose device is back; the ms until the next look, or -1.
  int CheckDevices();
  // Stops the ports that waited too long; the ms until the next one may, or -1.
  int CheckTimeouts();
  // The poll timeout: the earlier of the next redraw and the next timeout.
  int PollTimeout(int untilTimeout) const;
  void Redraw();
  // SIGWINCH: the live lines are drawn again for the new width.
  void HandleResize();
  std::vector<PortTally> Tallies() const;
  bool AnyRunning() const;
  ExitStatus Status() const;
  void Wake();

  const CliOptions m_options;
  const Shared m_shared;
  std::vector<Port> m_ports;
  int m_wakeFd = -1;  // eventfd: a run ended or a port changed
  std::mutex m_mutex;
  std::vector<std::pair<int, RunOutcome>> m_ended;  // guarded by m_mutex
  std::atomic<bool> m_changed{false};
  bool m_interrupted = false;
  int m_rowsNotRecorded = 0;
  int64_t m_lastDraw = 0;
  DeviceReturn m_devices;
  int64_t m_nextDeviceLook = 0;
};

}  // namespace cli
