#pragma once
// A child process for the station rows: started with its output on a pipe, and
// reaped with its own resource usage (processor time and peak memory).

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv[0]` with `env` added to this process's environment; false (and a
  // reason in Error()) when it could not be started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  // Reads lines of its standard output until one starts with `prefix` (true), the
  // output ends or `limit` passes. Everything read is kept in Output().
  bool WaitForLine(const std::string& prefix, std::chrono::milliseconds limit);
  // Reads its output to the end and reaps it; false when it was not running.
  bool Finish();
  // SIGTERM, then Finish.
  void Stop();

  const std::string& Output() const { return output_; }
  const std::string& Error() const { return error_; }
  int ExitCode() const { return exitCode_; }  // -1 unless it exited normally
  double CpuSeconds() const;                  // user + system, once finished
  long PeakRssKib() const { return usage_.ru_maxrss; }
  // Times its threads went to sleep (waits) plus times they were preempted.
  long ContextSwitches() const { return usage_.ru_nvcsw + usage_.ru_nivcsw; }
  double WallSeconds() const { return std::chrono::duration<double>(ended_ - started_).count(); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  size_t scanned_ = 0;  // Output() up to here has been looked at by WaitForLine
  std::string error_;
  int exitCode_ = -1;
  rusage usage_{};
  Clock::time_point started_{}, ended_{};
};

}  // namespace bench
