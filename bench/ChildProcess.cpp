/*
 * Starts a program with its standard output on a pipe, gathers that output, and reaps it with
 * wait4 so its own processor time and peak memory are recorded. Start comes first. WaitForLine may
 * then be called several times, each call resuming after the last line it looked at. Finish, or
 * Stop which signals first, drains the rest of the output and records the exit code, end time and
 * resource usage. The destructor stops a child that is still running.
 */
#include "bench/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace bench {

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Stop();
  if (out_ >= 0) close(out_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of any other spawned program; the dup2 in the child gives
  // its stdout copy without that flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // The given entries are placed ahead of every inherited one.
  std::vector<std::string> envStrings(env);
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  std::vector<char*> args, envp;
  // The c_str pointers stay valid because argv and envStrings outlive the posix_spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // Taken just before the spawn, so WallSeconds includes the child's start-up.
  started_ = Clock::now();
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  out_ = pipeFds[0];
  if (spawned != 0) {
    pid_ = -1;
    error_ = argv[0] + ": " + std::strerror(spawned);
    return false;
  }
  return true;
}

bool ChildProcess::WaitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Only complete lines from scanned_ on are checked, and each non-matching line moves scanned_
    // past it. A partial line at the end waits for more data.
    for (size_t end; (end = output_.find('\n', scanned_)) != std::string::npos; scanned_ = end + 1)
      if (output_.compare(scanned_, prefix.size(), prefix) == 0) {
        scanned_ = end + 1;
        return true;
      }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll only rechecks the deadline.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    // End of output or a read error ends the wait with false.
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
  }
}

bool ChildProcess::Finish() {
  if (pid_ <= 0) return false;
  char buffer[65536];
  // Reads until end of output (0), retrying reads interrupted by a signal.
  for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output_.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (wait4(pid_, &status, 0, &usage_) < 0 && errno == EINTR) {
  }
  ended_ = Clock::now();
  pid_ = -1;
  // Killed by a signal gives -1.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

void ChildProcess::Stop() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  Finish();
}

double ChildProcess::CpuSeconds() const {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
}

}  // namespace bench
