/*
 * Gathers stop-soak results from worker processes. SpawnSelf starts this same test binary again
 * under a gtest filter, with extra environment and its output in a log file, and AwaitExit waits
 * for it with a time-out. Tally writes its counts as prefixed text lines, and Add parses such
 * lines back and sums them, so tallies printed by workers can be combined and shown with Print.
 */
#include "tests/soak/SoakWorkers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace {
constexpr char kPrefix[] = "stop soak tally: ";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

// The first line is "sessions;detected;slowestMs", such as "stop soak tally: 5;4;812", followed by
// one "phase;way;count" line per stop.
std::string Tally::Lines() const {
  std::string text =
      kPrefix + std::to_string(sessions) + ";" + std::to_string(detected) + ";" + std::to_string(slowestMs) + "\n";
  for (const auto& [phase, ways] : stops)
    for (const auto& [way, count] : ways) text += kPrefix + phase + ";" + way + ";" + std::to_string(count) + "\n";
  return text;
}

// A leading digit marks the summary line, and any other first field is a phase name, so phase
// names must not start with a digit or contain ';'. Summary counts add up, except slowestMs, which
// keeps the largest value.
bool Tally::Add(const std::string& line) {
  if (!StartsWith(line, kPrefix)) return false;
  std::vector<std::string> f;
  std::istringstream fields(line.substr(sizeof kPrefix - 1));
  for (std::string field; std::getline(fields, field, ';');) f.push_back(field);
  if (f.size() != 3 || f[0].empty()) return false;
  if (std::isdigit(static_cast<unsigned char>(f[0][0]))) {
    sessions += std::stoi(f[0]);
    detected += std::stoi(f[1]);
    slowestMs = std::max<int64_t>(slowestMs, std::stoll(f[2]));
  } else {
    stops[f[0]][f[1]] += std::stoi(f[2]);
  }
  return true;
}

void Tally::Print() const {
  std::printf("stop soak: %d sessions, %d reached the target, slowest return to rest %lld ms\n", sessions, detected,
              static_cast<long long>(slowestMs));
  for (const auto& [phase, ways] : stops) {
    std::printf("  stopped in %-30s", phase.c_str());
    for (const auto& [way, count] : ways) std::printf("  %s %d", way.c_str(), count);
    std::printf("\n");
  }
  std::fflush(stdout);
}

pid_t SpawnSelf(const std::string& gtestFilter, const std::vector<std::string>& env, const std::string& dropPrefix,
                const std::string& logPath) {
  std::vector<std::string> all = env;
  // The given entries come first, and inherited ones starting with dropPrefix are left out, so the
  // caller's settings for that prefix replace the inherited ones.
  for (char** e = environ; *e != nullptr; ++e)
    if (!StartsWith(*e, dropPrefix)) all.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + gtestFilter;
  char* argv[] = {exe.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout is opened on the log and truncated, and stderr is duplicated onto it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Returns -1 when the process was killed at the time-out or did not exit normally; it is reaped
// either way.
int AwaitExit(pid_t pid, int timeoutMs) {
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidFd, POLLIN, 0};
  const bool ended = pidFd >= 0 && poll(&p, 1, timeoutMs) == 1;
  if (pidFd >= 0) close(pidFd);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
