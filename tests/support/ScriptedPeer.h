#pragma once
// The far end of a pseudo-terminal, played by a script: expect these bytes,
// answer those after this delay. The host under test opens SlavePath() as
// its serial port; the peer works the master side on its own thread and
// reads the host's line settings from there.

#include <termios.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedPeer {
 public:
  using Bytes = std::vector<uint8_t>;

  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Empty when the pseudo-terminal could not be made (Error() says why).
  const std::string& SlavePath() const { return m_slavePath; }

  // ---- the script, built before Start() ----
  // Waits for exactly these bytes next; a different byte or timeoutMs without
  // the next one ends the script with an error.
  ScriptedPeer& Expect(Bytes bytes, int timeoutMs = 5000);
  // Writes these bytes delayMs after the previous step ended.
  ScriptedPeer& Send(Bytes bytes, int delayMs = 0);
  // Reads nothing for ms: what the host writes meanwhile stays in the line.
  ScriptedPeer& Pause(int ms);

  // Runs the script on the peer's thread. Until Start() nothing is read from
  // the line; after the script every byte that arrives is taken and recorded.
  void Start();
  // True when the script has run to its end (with or without error) within timeoutMs.
  bool WaitDone(int timeoutMs);
  // First failed expectation, or why the pseudo-terminal could not be made.
  std::string Error() const;

  // Every byte read from the line so far.
  Bytes Received() const;
  // Waits until count bytes have been read (or timeoutMs); returns what was read.
  Bytes WaitReceived(size_t count, int timeoutMs);
  // Writes to the line at once, from the calling thread.
  bool SendNow(const Bytes& bytes);

  // The host's current line settings, as the master side reports them.
  termios HostLine() const;
  // The host's line settings at the moment each Expect step was met.
  std::vector<termios> LineAtEachExpect() const;

 private:
  struct Step {
    enum Kind { kExpect, kSend, kPause } kind;
    Bytes bytes;
    int ms;
  };

  void Run();
  bool RunExpect(const Step& step, size_t stepIndex);
  // Waits up to timeoutMs (-1: no limit) and records what arrived; false on stop.
  bool Pump(int timeoutMs);
  bool WaitStop(int ms);  // true when the peer is being stopped
  bool WriteAll(const Bytes& bytes);
  void Fail(const std::string& message);

  int m_master = -1;
  int m_slave = -1;  // held so the master never sees a hang-up between host opens
  int m_stopFd = -1;
  std::string m_slavePath;
  std::vector<Step> m_script;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  Bytes m_received;
  std::deque<uint8_t> m_pending;  // received, not yet matched by an Expect
  std::vector<termios> m_lines;
  std::string m_error;
  bool m_done = false;
};
