// morvex-bench: whole sessions of the real dialog against the board twin, paced
// at 115200 baud, with the figures that tell how close they come to the line.
//
// Each session runs in a process of its own (this program again, with --host),
// so that its processor time and peak memory are the host's alone.
#include <QApplication>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/HostSession.h"
#include "bench/Report.h"
#include "bench/StationRun.h"

// Passed to posix_spawn so the session child inherits this process's environment.
extern char** environ;

namespace {

// As argv[1], this makes main run one session in place. RunCase passes it followed by the case
// name and, optionally, -v.
constexpr char kHostOption[] = "--host";

// Returns the 1, 5 and 15 minute load averages with two decimals, or "unknown" when getloadavg
// cannot give all three.
std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

struct Outcome {
  bool ran = false;  // the session finished and the twin verified it
  // Taken from the child's "@ missed" line; stays 0 when none came.
  int missed = 0;
  // The "@ row" text without its prefix and newline; empty when none came.
  std::string row;
};

// Runs one case in a child process, passing its report through and keeping the
// summary lines for the end.
Outcome RunCase(const bench::Case& c, bool twinVerbose) {
  Outcome outcome;
  int out[2];
  if (pipe(out) != 0) {
    std::perror("morvex-bench: pipe");
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes the child's stdout. The child then closes both original descriptors.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  // Runs this same program again, through the Linux path to the running executable.
  char self[] = "/proc/self/exe";
  std::string name = c.name;
  char verbose[] = "-v";
  // Without -v the fourth slot is nullptr, which ends the list early.
  char* argv[] = {self, const_cast<char*>(kHostOption), name.data(), twinVerbose ? verbose : nullptr, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or getline below would never see end of output.
  close(out[1]);
  if (spawned != 0) {
    std::fprintf(stderr, "morvex-bench: cannot start the session process: %s\n", std::strerror(spawned));
    close(out[0]);
    return outcome;
  }

  FILE* reports = fdopen(out[0], "r");
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, reports) > 0) {
    const std::string text = line;
    if (text.rfind("@ row ", 0) == 0) {
      // Drops the 6-character "@ row " and the trailing newline: "@ row 64k ...\n" becomes "64k
      // ...".
      outcome.row = text.substr(6, text.size() - 7);
    } else if (text.rfind("@ missed ", 0) == 0) {
      // The number starts after the 9 characters of "@ missed ".
      outcome.missed = std::atoi(text.c_str() + 9);
    } else {
      // Other lines are passed through and flushed at once, so the report shows while the session
      // runs.
      std::fputs(line, stdout);
      std::fflush(stdout);
    }
  }
  std::free(line);
  std::fclose(reports);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Holds only on exit code 0, which RunHostSession returns when the session finished and the twin
  // verified it.
  outcome.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

int Usage() {
  std::fprintf(stderr,
               "Usage: morvex-bench [-v] [CASE]...\n"
               "  -v  the twin logs every event with its time on stderr (for profiling)\nCases:");
  for (const bench::Case& c : bench::kCases) std::fprintf(stderr, " %s (%s);", c.name, c.title);
  std::fprintf(stderr, " all of them when none is named.\nStation rows (morvex-cli, one twin per port):");
  for (const bench::StationCase& c : bench::kStationCases) std::fprintf(stderr, " %s", c.name);
  std::fprintf(stderr, "; or a group: adapter (latency 0, 1 and 16 ms), gang (1, 2 and 4 ports).\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], kHostOption) == 0) {
    const bench::Case* c = bench::FindCase(argv[2]);
    if (!c) return Usage();
    const bool twinVerbose = argc > 3 && std::strcmp(argv[3], "-v") == 0;
    // The last argument 0 keeps a platform the caller already chose. It must be set before
    // QApplication is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return bench::RunHostSession(*c, MORVEX_BOARD, twinVerbose);
  }

  std::vector<const bench::Case*> cases;
  std::vector<const bench::StationCase*> stationCases;
  bool twinVerbose = false;
  // -v may appear anywhere. A word adds every station case whose name or group it equals, so
  // "gang" adds several rows. Any other unknown word ends with Usage and exit code 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      twinVerbose = true;
      continue;
    }
    bool station = false;
    for (const bench::StationCase& c : bench::kStationCases)
      if (std::strcmp(argv[i], c.name) == 0 || std::strcmp(argv[i], c.group) == 0) {
        stationCases.push_back(&c);
        station = true;
      }
    if (station) continue;
    const bench::Case* c = bench::FindCase(argv[i]);
    if (!c) return Usage();
    cases.push_back(c);
  }
  if (!stationCases.empty()) {
    // MORVEX_BENCH_BOARD and MORVEX_BENCH_CLI run the rows against other builds of the
    // twin and of the command line (to compare them).
    const char* board = std::getenv("MORVEX_BENCH_BOARD");
    const char* cli = std::getenv("MORVEX_BENCH_CLI");
    const int result = bench::RunStationRows(stationCases, board && *board ? board : MORVEX_BOARD,
                                             cli && *cli ? cli : MORVEX_CLI);
    // A negative result means the rows could not be run.
    if (result < 0) return 2;
    std::printf(result == 0 ? "every target met\n" : "%d target(s) missed\n", result);
    // Returns here when only station rows were named.
    if (cases.empty()) return result == 0 ? 0 : 1;
  }
  // Every session case runs when none was named, including when only -v was given.
  if (cases.empty())
    for (const bench::Case& c : bench::kCases) cases.push_back(&c);

  std::printf("morvex-bench: the twin paces the line at 115200 baud, flash timing zero\n");
  std::vector<std::string> rows;
  int missed = 0;
  bool allRan = true;
  for (const bench::Case* c : cases) {
    const std::string before = LoadAverage();
    const Outcome o = RunCase(*c, twinVerbose);
    std::printf("  load average before %s, after %s\n", before.c_str(), LoadAverage().c_str());
    // A session that printed no row still gets one in the table.
    rows.push_back(o.row.empty() ? std::string(c->name) + " (no figures)" : o.row);
    missed += o.missed;
    allRan = allRan && o.ran;
  }

  std::printf("\n%s\n", bench::SummaryHeader().c_str());
  for (const std::string& row : rows) std::printf("%s\n", row.c_str());
  // Exit codes: 2 when any session failed or was not verified, 1 when targets were missed, 0
  // otherwise.
  if (!allRan) {
    std::printf("a session did not finish or the twin found its flash wrong\n");
    return 2;
  }
  std::printf(missed == 0 ? "every target met\n" : "%d target(s) missed\n", missed);
  return missed == 0 ? 0 : 1;
}
