// Runs one whole session with the scripted host against a twin started with the
// given options, and prints how long each phase took. For measurements by hand:
//   sim_session_run MAIN_FILE [--ogm OGM_FILE] [-- twin options...]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/sim/ScriptedHost.h"

using namespace simtest;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MAIN_FILE [--ogm OGM_FILE] [-- twin options...]\n", argv[0]);
    return 2;
  }
  const Bytes main = ReadFile(argv[1]);
  Bytes ogm;
  std::vector<std::string> twin;
  bool withOgm = false;
  // Only "--ogm FILE" and "--" are recognised; other arguments are skipped, and everything after
  // "--" goes to the twin unchanged.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ogm") == 0 && i + 1 < argc) {
      ogm = ReadFile(argv[++i]);
      withOgm = true;
    } else if (std::strcmp(argv[i], "--") == 0) {
      twin.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  // The twin always gets "--verify-main" with the main file's path, after any options given here.
  twin.push_back("--verify-main");
  twin.push_back(argv[1]);
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };

  BoardProcess board(twin);
  HostPort port(board.Port());
  // Timing starts once the twin is ready and the port is open, so start-up is not counted.
  const auto start = Clock::now();
  // Detection must answer with a single ACK and nothing else.
  if (Detect(port) != Bytes{kAck} || !SendLoader(port, ReadFile(MORVEX_LOADER_BIN), ParametersFor(&main, withOgm ? &ogm : nullptr)) ||
      !Synchronise(port)) {
    std::fprintf(stderr, "no loader session\n%s", board.Errors().c_str());
    return 1;
  }
  std::printf("loader running after %.1f s\n", seconds(start));
  // Pass 0 is the OGM bank and runs first, but only when an OGM file was given; pass 1 is the main
  // bank.
  for (int pass = withOgm ? 0 : 1; pass < 2; ++pass) {
    const Bytes& file = pass == 0 ? ogm : main;
    const auto t = Clock::now();
    const PassResult r = ProgramBank(port, file, pass == 0 ? kOgmSectors : kMainSectors);
    // A missing reply also prints "DIFFERS".
    std::printf("%s: %zu bytes, %zu erase reports, reply %s in %.1f s\n", pass == 0 ? "ogm" : "main", file.size(),
                r.erase.size(), r.image.reply == Checksum(file) ? "matches" : "DIFFERS", seconds(t));
  }
  std::printf("session: %.1f s\n", seconds(start));
  const auto status = board.Wait(std::chrono::seconds(30));
  std::printf("%stwin exit status %d\n", board.Output().c_str(), status.value_or(-1));
  // Exits with 0 only when the twin ended by itself within 30 s with status 0.
  return status == 0 ? 0 : 1;
}
