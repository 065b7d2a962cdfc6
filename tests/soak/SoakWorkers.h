#pragma once
// Pieces of the stop soak that run it in several processes: what a soak saw, passed
// from a worker to its parent as lines of text, and starting and awaiting a worker
// (this test's own executable, without fork(), which ThreadSanitizer cannot follow).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Tally {
  int sessions = 0;
  int detected = 0;  // sessions that reached the target
  int64_t slowestMs = 0;  // the longest wait from a stop to rest
  std::map<std::string, std::map<std::string, int>> stops;  // phase -> way -> count

  // The tally as lines a worker prints.
  std::string Lines() const;
  // Adds one line made by Lines(); false for any other line.
  bool Add(const std::string& line);
  void Print() const;
};

// Starts this executable with one test (gtestFilter) and env on top of the current
// environment, less the variables starting with dropPrefix; its output goes to logPath.
// The process id, or -1.
pid_t SpawnSelf(const std::string& gtestFilter, const std::vector<std::string>& env, const std::string& dropPrefix,
                const std::string& logPath);
// Waits for it to end, at most timeoutMs: its exit status, or -1 (then it is killed).
int AwaitExit(pid_t pid, int timeoutMs);
