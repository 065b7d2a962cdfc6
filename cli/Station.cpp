/*
 * Runs one download engine per planned port and drives them all from one thread with poll(). The
 * engines report through their PortViews, which queue run ends in m_ended and signal m_wakeFd,
 * while stopFd, the device watcher and resizeFd wake the same loop. Each pass checks timeouts and
 * devices that went away, handles signals, then takes the queued run ends and decides per port
 * whether it is done, failed, timed out, waits for its device or starts the next board. Once no
 * port runs, pending record rows get their grace and the summary and exit status come from the
 * tallies.
 */
#include "cli/Station.h"

#include <QFileInfo>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "cli/RecordKeeper.h"
#include "serial/MsClock.h"

namespace cli {

namespace {
constexpr int64_t kRedrawMs = 100;  // the live lines change at most ten times a second

RunChoices ChoicesFor(const CliOptions& o, const PlannedPort& port) {
  RunChoices c;
  const bool main = !o.mainPath.isEmpty();
  const bool ogm = !o.ogmPath.isEmpty();
  // mode 0 with both images, 1 with the main image only, 2 otherwise (ogm only, or neither).
  c.mode = main && ogm ? 0 : main ? 1 : 2;
  c.mainSelected = main ? 1 : 0;
  c.ogmSelected = ogm ? 1 : 0;
  c.mainPath = o.mainPath;
  c.mainName = main ? QFileInfo(o.mainPath).fileName() : QString();
  c.ogmPath = o.ogmPath;
  c.ogmName = ogm ? QFileInfo(o.ogmPath).fileName() : QString();
  c.checkChecksum = o.checkChecksum ? 1 : 0;
  // Any --boards but 1 (0 for no end, or more than one) runs continuously; PortView decides at
  // each restart whether to go on.
  c.continuous = o.boards != 1 ? 1 : 0;
  c.checkFileName = o.checkFileName ? 1 : 0;
  c.port = port.comNumber;
  c.portName = port.name;
  return c;
}

ExitStatus StatusOf(PortEnd end) {
  switch (end) {
    case PortEnd::Running:
    case PortEnd::Done: return ExitStatus::Ok;
    case PortEnd::Failed: return ExitStatus::BoardFailed;
    case PortEnd::PortFailed: return ExitStatus::PortFailed;
    case PortEnd::Timeout: return ExitStatus::Timeout;
    case PortEnd::Interrupted: return ExitStatus::Interrupted;
  }
  return ExitStatus::Ok;
}
}  // namespace

Station::Station(const CliOptions& options, const std::vector<PlannedPort>& ports, const Shared& shared)
    : m_options(options), m_shared(shared) {
  // The wake eventfd is made first: a failure throws before any engine exists.
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  m_ports.resize(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    PortView::Setup setup;
    setup.index = static_cast<int>(i);
    setup.port = ports[i].name;
    setup.boards = options.boards;
    setup.output = shared.output;
    setup.log = shared.log;
    setup.record = shared.record;
    setup.station = this;
    Port& port = m_ports[i];
    port.view = std::make_unique<PortView>(setup);
    // Every part given: the engine then never builds one of its own.
    CDownloadSession::Parts parts;
    parts.link = std::make_unique<CSerialLink>();
    parts.mainFile = std::make_unique<CImageFile>();
    parts.ogmFile = std::make_unique<CImageFile>();
    port.engine = std::make_unique<CDownloadSession>(*port.view, std::move(parts));
    // A device path is COM1 of that port's own engine.
    port.engine->m_serial.SetPortPath(ports[i].comNumber, ports[i].device);
    port.choices = ChoicesFor(options, ports[i]);
    port.device = ports[i].device;
    // Whether the device was there at the start decides later whether its loss is waited out.
    port.presentAtStart = DeviceReturn::Present(port.device);
  }
}

Station::~Station() {
  // The views never wait on this thread: the engines may be stopped and joined here.
  for (Port& port : m_ports) port.engine.reset();
  close(m_wakeFd);
}

void Station::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
}

void Station::RunEnded(int port, RunOutcome outcome) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_ended.emplace_back(port, outcome);
  }
  Wake();
}

void Station::PortChanged() {
  // Only the live lines and the timeouts care; one wake-up per redraw is enough.
  if (!m_shared.live && m_options.timeoutSeconds <= 0) return;
  // exchange sends one wake for any number of changes until the loop clears m_changed.
  if (!m_changed.exchange(true)) Wake();
}

void Station::StartPort(Port& port, bool nextBoard) {
  port.view->BeginWait(nextBoard);
  port.running = port.engine->Start(port.choices);
  // An engine that cannot start ends at once as failed, so AnyRunning does not count it.
  if (!port.running) EndPort(port, PortEnd::Failed, QStringLiteral("no thread for the port's engine"));
}

void Station::EndPort(Port& port, PortEnd end, const QString& why) {
  port.running = false;
  port.engine->ReleaseResources();
  port.view->EndPort(end, why);
  m_changed = true;
}

void Station::HandleRunEnd(Port& port, RunOutcome outcome) {
  // RunEnded was the run's last call: its thread is on its way out.
  port.engine->Join();
  const PortTally tally = port.view->Tally();
  // stop holds why the station stopped the port; None means the engine ended on its own.
  const PortEnd stopped = port.stop == StopReason::Timeout ? PortEnd::Timeout : PortEnd::Interrupted;
  const QString stopWhy = port.stop == StopReason::Timeout
                              ? QStringLiteral("no board answered for %1 s").arg(m_options.timeoutSeconds)
                              : QString();
  switch (outcome) {
    case RunOutcome::Finished:
      // A Continuous restart whose images could not be opened also ends a run as finished.
      if (m_options.boards > 0 && tally.ok >= m_options.boards) return EndPort(port, PortEnd::Done, {});
      if (port.stop != StopReason::None) return EndPort(port, stopped, stopWhy);
      // Finished short of the boards with no stop: the engine's last warning gives the reason,
      // such as an image it could not open.
      return EndPort(port, PortEnd::Failed, port.view->LastWarning());
    case RunOutcome::Terminated:
      if (port.stop != StopReason::None) return EndPort(port, stopped, stopWhy);
      if (AwaitsDevice(port)) return AwaitDevice(port, true);
      // With --boards 0 a terminated board is followed by the next one; with a count the port
      // fails.
      if (m_options.boards == 0) return StartPort(port, true);
      return EndPort(port, PortEnd::Failed, {});
    case RunOutcome::Stopped:
      return EndPort(port, stopped, stopWhy);
    case RunOutcome::PortFailed:
      // With --boards 0, a port whose device was there at the start and is gone now waits for it,
      // unless the station is stopping the port.
      if (port.stop == StopReason::None && AwaitsDevice(port)) return AwaitDevice(port, false);
      return EndPort(port, PortEnd::PortFailed,
                     QStringLiteral("Port Initialization Faild. ") +
                         QString::fromStdString(port.engine->m_serial.m_strLastError));
    case RunOutcome::FilesFailed:
      return EndPort(port, PortEnd::Failed, port.view->LastWarning());
  }
}

void Station::StopEveryPort() {
  for (Port& port : m_ports) {
    if (!port.running) continue;
    // A timeout already set is kept, so the port still ends as Timeout.
    if (port.stop == StopReason::None) port.stop = StopReason::Interrupt;
    // A port waiting for its device has no engine run to stop; it is ended here directly.
    if (port.awaitingDevice) {
      port.awaitingDevice = false;
      EndPort(port, PortEnd::Interrupted, {});
      continue;
    }
    port.engine->RequestStop();
  }
}

bool Station::AwaitsDevice(const Port& port) const {
  // A device that was never there is a wrong name, not an adapter that went away.
  return m_options.boards == 0 && port.presentAtStart && !DeviceReturn::Present(port.device);
}

void Station::AwaitDevice(Port& port, bool nextBoard) {
  port.engine->ReleaseResources();
  port.awaitingDevice = true;
  // The wait counts towards --timeout like any wait for a board.
  port.view->BeginWait(nextBoard);
  port.view->LogStatus(QString::fromStdString(port.device) + QStringLiteral(": waiting for the device to come back"));
  // Moves the next look, shared by all waiting ports, one interval ahead.
  m_nextDeviceLook = MsClock() + DeviceReturn::kLookEveryMs;
  m_changed = true;
}

int Station::CheckDevices() {
  bool waiting = false;
  const int64_t now = MsClock();
  // Between looks, waiting ports are only counted, so Present is not called on every pass.
  const bool look = now >= m_nextDeviceLook;
  for (Port& port : m_ports) {
    if (!port.awaitingDevice) continue;
    if (!look || !DeviceReturn::Present(port.device)) {
      waiting = true;
      continue;
    }
    port.awaitingDevice = false;
    port.view->LogStatus(QString::fromStdString(port.device) + QStringLiteral(": the device is back"));
    port.running = port.engine->Start(port.choices);
    if (!port.running) EndPort(port, PortEnd::Failed, QStringLiteral("no thread for the port's engine"));
  }
  // -1 tells Run that no port awaits a device and the device fd need not be polled.
  if (!waiting) return -1;
  if (look) m_nextDeviceLook = now + DeviceReturn::kLookEveryMs;
  // Example: next look at 5000, now 4300, gives poll 700 ms.
  return static_cast<int>(std::max<int64_t>(0, m_nextDeviceLook - now));
}

int Station::CheckTimeouts() {
  if (m_options.timeoutSeconds <= 0) return -1;
  const auto limit = static_cast<int64_t>(std::llround(m_options.timeoutSeconds * 1000.0));
  const int64_t now = MsClock();
  int64_t next = -1;
  for (Port& port : m_ports) {
    if (!port.running || port.stop != StopReason::None) continue;
    const int64_t since = port.view->WaitStart();
    // -1: a board answered, so this port is not waiting.
    if (since < 0) continue;
    if (now - since >= limit) {
      port.stop = StopReason::Timeout;
      if (port.awaitingDevice) {
        port.awaitingDevice = false;
        EndPort(port, PortEnd::Timeout, QStringLiteral("no board answered for %1 s").arg(m_options.timeoutSeconds));
        continue;
      }
      // The run ends later through RunEnded, where HandleRunEnd sees StopReason::Timeout.
      port.engine->RequestStop();
    } else {
      const int64_t left = since + limit - now;
      // next is the soonest remaining wait across ports, -1 when none is waiting.
      next = next < 0 ? left : std::min(next, left);
    }
  }
  return static_cast<int>(next);
}

int Station::PollTimeout(int untilTimeout) const {
  int timeout = untilTimeout;
  // With a change not yet drawn, poll wakes by the next redraw slot so the live lines keep up to
  // ten redraws a second.
  if (m_shared.live && m_changed) {
    const int untilDraw = static_cast<int>(std::max<int64_t>(0, m_lastDraw + kRedrawMs - MsClock()));
    timeout = timeout < 0 ? untilDraw : std::min(timeout, untilDraw);
  }
  return timeout;
}

std::vector<PortTally> Station::Tallies() const {
  std::vector<PortTally> tallies;
  for (const Port& port : m_ports) tallies.push_back(port.view->Tally());
  return tallies;
}

void Station::Redraw() {
  m_changed = false;
  m_lastDraw = MsClock();
  m_shared.output->Live(Tallies());
}

void Station::HandleResize() {
  signalfd_siginfo info {};
  // The signalfd is drained of every queued signal, so several resizes give one redraw.
  while (read(m_shared.resizeFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  if (m_shared.live) Redraw();
}

bool Station::AnyRunning() const {
  return std::any_of(m_ports.begin(), m_ports.end(), [](const Port& p) { return p.running; });
}

ExitStatus Station::Status() const {
  ExitStatus status = m_interrupted ? ExitStatus::Interrupted : ExitStatus::Ok;
  if (m_rowsNotRecorded > 0) status = Worse(status, ExitStatus::RowsNotRecorded);
  for (const Port& port : m_ports) {
    const PortTally tally = port.view->Tally();
    // 4 tells a script that no board came; a station that programmed boards
    // until its timeout did its work.
    const bool boardsCame = tally.ok + tally.failed > 0;
    // Example: a timeout after 3 ok boards leaves the status Ok; a timeout with no board gives
    // Timeout.
    if (!(tally.end == PortEnd::Timeout && boardsCame)) status = Worse(status, StatusOf(tally.end));
    if (tally.failed > 0) status = Worse(status, ExitStatus::BoardFailed);
  }
  return status;
}

ExitStatus Station::Run(int stopFd) {
  // StartPort ends a port at once if its engine will not start, so the loop may not run at all.
  for (Port& port : m_ports) StartPort(port, false);
  if (m_shared.live) Redraw();
  while (AnyRunning()) {
    const int untilTimeout = CheckTimeouts();
    const int untilLook = CheckDevices();
    // udev tells at once when a device comes back; the look once a second finds the rest.
    const int deviceFd = untilLook >= 0 ? m_devices.Fd() : -1;
    pollfd fds[4] = {{stopFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {deviceFd, POLLIN, 0}, {m_shared.resizeFd, POLLIN, 0}};
    // untilEvent is the sooner of the two that are set, -1 when neither is; poll then waits
    // without limit unless a redraw is due.
    const int untilEvent = untilTimeout < 0 ? untilLook : untilLook < 0 ? untilTimeout : std::min(untilTimeout, untilLook);
    // poll() passes over entries whose descriptor is negative.
    const int ready = poll(fds, 4, PollTimeout(untilEvent));
    if (ready > 0 && deviceFd >= 0 && (fds[2].revents & POLLIN) != 0) {
      m_devices.Take();
      // A udev event makes the next CheckDevices look at once.
      m_nextDeviceLook = MsClock();
    }
    if (ready > 0 && m_shared.resizeFd >= 0 && (fds[3].revents & POLLIN) != 0) HandleResize();
    // EINTR only starts another pass.
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info {};
      // One signal is read per pass; a further one leaves stopFd readable and only repeats the
      // stop.
      [[maybe_unused]] const ssize_t n = read(stopFd, &info, sizeof info);
      // Every run ends at its next stop point; a second signal changes nothing.
      m_interrupted = true;
      StopEveryPort();
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      // Cleared before the read: a change after it wakes the next poll.
      if (!m_shared.live) m_changed = false;
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(m_wakeFd, &count, sizeof count);
    }
    std::vector<std::pair<int, RunOutcome>> ended;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      // Swapping under the lock lets HandleRunEnd run, and join engines, without it while engine
      // threads keep queueing.
      ended.swap(m_ended);
    }
    // index is the view's Setup index, the port's place in m_ports.
    for (const auto& [index, outcome] : ended) HandleRunEnd(m_ports[static_cast<size_t>(index)], outcome);
    if (m_shared.live && m_changed && MsClock() - m_lastDraw >= kRedrawMs) Redraw();
  }
  // Finish gets the same stopFd, so a further Ctrl-C cuts the record's grace short.
  if (m_shared.record != nullptr) m_rowsNotRecorded = m_shared.record->Finish(RecordGraceMs(), stopFd);
  m_shared.output->Summary(Tallies());
  // Status comes after Finish so that rows left out of the record count in it.
  return Status();
}

}  // namespace cli
