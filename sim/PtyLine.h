#pragma once
// The serial line between the host and the board: a pseudo-terminal whose
// slave the host opens as its port. The line thread moves characters both ways
// at the wire rate (or at once without pacing) and garbles them when the host's
// framing, read from the slave's settings, differs from the board's.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/AdapterDelivery.h"
#include "sim/EventLog.h"
#include "sim/LineFormat.h"
#include "sim/Uart.h"

struct termios;

namespace sim {

// The framing a termios describes (rate, data bits, parity, stop bits).
LineFormat FormatOf(const termios& settings);

class PtyLine {
 public:
  // Creates the pseudo-terminal; throws std::system_error on failure. What the
  // board sends reaches the host through a USB adapter's receive timer of
  // `adapterLatency` (zero: a native UART).
  PtyLine(Uart& uart, bool pace, const EventLog& log,
          std::chrono::milliseconds adapterLatency = std::chrono::milliseconds(0));
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  // Makes `path` a symlink to the slave; an empty result means done.
  std::string MakeLink(const std::string& path);
  void RemoveLink();
  void RestoreLink();

  // Starts the line thread. `signalFd` (readable once a stop signal came, or
  // -1) is watched too and `onSignal` called from the line thread when it fires.
  void Start(int signalFd, std::function<void()> onSignal);

  // Before the line goes away: gives the host up to `limit` to read what the
  // board sent last (closing the master discards what the slave still holds).
  void LetHostRead(std::chrono::milliseconds limit);

 private:
  void Loop();
  void Wake();
  LineFormat HostFormat() const;

  Uart& uart_;
  const bool pace_;
  const EventLog& log_;
  AdapterDelivery adapter_;  // line thread only
  int master_ = -1;
  int slave_ = -1;   // held for the whole run: a master without an open slave reads EIO
  int wake_ = -1;    // eventfd
  int signalFd_ = -1;
  std::function<void()> onSignal_;
  std::string slavePath_;
  std::mutex linkMutex_;
  std::string link_;
  bool linked_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
