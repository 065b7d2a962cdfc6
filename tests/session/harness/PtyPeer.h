#pragma once
// The far end of a pseudo-terminal that answers as bytes arrive: each batch the
// host writes is handed to a handler on the peer's thread, and whatever the
// handler returns goes back on the line at once. Handlers model the boot program
// or the loader from their side of the contract.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyPeer {
 public:
  using Bytes = std::vector<uint8_t>;
  using Handler = std::function<Bytes(const Bytes& arrived)>;

  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // Empty when the pseudo-terminal could not be made.
  const std::string& SlavePath() const { return m_slavePath; }

  void Start(Handler handler);
  // Ends the peer's thread; after it the handler's state may be read.
  void Stop();
  // Closes the line: the host's next write or read fails.
  void Hangup();
  bool Send(const Bytes& bytes);
  Bytes Received() const;
  // Waits until count bytes have arrived (or timeoutMs); true when they have.
  bool WaitReceived(size_t count, int timeoutMs) const;

 private:
  void Run();

  int m_master = -1;
  int m_slave = -1;  // held so the master never sees a hang-up between host opens
  int m_stopFd = -1;
  std::string m_slavePath;
  Handler m_handler;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  Bytes m_received;
};
