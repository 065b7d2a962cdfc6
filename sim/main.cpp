// morvex-board: the board twin on a pseudo-terminal.
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "MorvexVersion.h"
#include "sim/Board.h"
#include "sim/BootProgram.h"
#include "sim/Options.h"
#include "sim/PtyLine.h"
#include "sim/Verify.h"

namespace {

// The process's exit status: 1 covers a failed comparison, a crash and a dump that could not be
// written.
enum ExitCode { kOk = 0, kMismatch = 1, kUsage = 2, kNoLine = 3 };

// Global because the signal handler, a captureless lambda, cannot reach locals.
int g_stopWrite = -1;  // written by the signal handler

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sim;
  Options options;
  if (const std::string error = ParseOptions(argc, argv, options); !error.empty()) {
    std::fprintf(stderr, "morvex-board: %s\n", error.c_str());
    return kUsage;
  }
  if (options.version) {
    std::fputs("morvex-board " MORVEX_VERSION "\n", stdout);
    return kOk;
  }
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return kOk;
  }
  std::optional<std::vector<uint8_t>> mainImage, ogmImage;
  // Each requested image is read before any line exists; an unreadable file ends the run as a
  // usage error.
  for (auto [path, image] : {std::pair{&options.verifyMain, &mainImage}, std::pair{&options.verifyOgm, &ogmImage}}) {
    if (path->empty()) continue;
    *image = ReadFile(*path);
    if (!*image) {
      std::fprintf(stderr, "morvex-board: cannot read %s\n", path->c_str());
      return kUsage;
    }
  }
  const bool verifying = mainImage || ogmImage;

  // SIGTERM and SIGINT only write to a pipe that the line thread watches: the
  // board ends cleanly whichever thread the signal lands on.
  int stopPipe[2] = {-1, -1};
  // Non-blocking, so the handler's write fails rather than blocks if the pipe is full; a byte
  // already waiting is enough to stop.
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("morvex-board: pipe");
    return kNoLine;
  }
  g_stopWrite = stopPipe[1];
  struct sigaction onStop {};
  onStop.sa_handler = [](int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_stopWrite, &byte, 1);
  };
  sigemptyset(&onStop.sa_mask);
  sigaction(SIGTERM, &onStop, nullptr);
  sigaction(SIGINT, &onStop, nullptr);
  // A write to a closed peer then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  const int signalFd = stopPipe[0];

  EventLog log(options.verbose);
  BoardEvents events;
  Uart uart(events);
  std::optional<PtyLine> line;
  try {
    line.emplace(uart, options.pace, log, std::chrono::milliseconds(options.adapterLatencyMs));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "morvex-board: cannot create the line: %s\n", e.what());
    return kNoLine;
  }
  if (!options.link.empty()) {
    if (const std::string error = line->MakeLink(options.link); !error.empty()) {
      std::fprintf(stderr, "morvex-board: %s\n", error.c_str());
      return kNoLine;
    }
  }
  // The line gets a framing before its thread starts, so a host's detection frames are read in the
  // boot program's detection format.
  uart.Reset(BootProgram::kDetectionFormat);  // the line's framing until the first board powers on
  // The line thread watches the pipe's read end and, on a stop, aborts the board events, which
  // ends the board that is running.
  line->Start(signalFd, [&] { events.Abort(); });

  int status = kOk;
  int finished = 0;
  // With boards at 0 there is no limit: boards follow one another until an abort.
  for (int number = 1; options.boards == 0 || number <= options.boards; ++number) {
    BoardFaults faults = options.faults.ForBoard(number);
    const bool vanish = faults.vanish;
    // A board that vanished removed the link, so each new board starts with it back in place.
    line->RestoreLink();
    Board::Hooks hooks;
    if (number == 1)
      hooks.poweredOn = [&] {
        // Only now is a host's first detection frame answered.
        std::printf("ready %s\n", line->SlavePath().c_str());
        std::fflush(stdout);
      };
    bool loaderStarted = false;
    // A vanishing board takes its link away the moment its loader starts, as a pulled cable would.
    hooks.loaderStarted = [&] {
      loaderStarted = true;
      if (vanish) line->RemoveLink();
    };
    Board board(number, uart, events, options.timing, std::move(faults), log, hooks);
    const BoardOutcome outcome = board.Run();
    // Both must be positive, so the rate is never a division by zero.
    if (outcome.instructions > 0 && outcome.cpuSeconds > 0)
      log("board %d: %.1f million instructions per second while running", number,
          outcome.instructions / outcome.cpuSeconds / 1e6);

    const bool done = outcome.kind == BoardOutcome::Kind::Finished;
    // A board that neither finished nor started its loader was only waiting for a host; that
    // counts once boards are unlimited or one has already finished.
    const bool waitingOnly = !done && !loaderStarted && (options.boards == 0 || finished > 0);
    // A stop that lands on such a waiting board ends the run without a report line for it.
    if (!loaderStarted && outcome.kind == BoardOutcome::Kind::Aborted && waitingOnly) break;

    std::string report = "board " + std::to_string(number) + ": ";
    char state[64];
    if (done) std::snprintf(state, sizeof state, "indicator 0x%02X", outcome.indicator);
    report += done ? state : outcome.kind == BoardOutcome::Kind::Crashed ? outcome.detail : "unfinished (" + outcome.detail + ")";
    // An unfinished board counts as a mismatch when it crashed, or whenever images are being
    // verified.
    if (!done && (outcome.kind == BoardOutcome::Kind::Crashed || verifying)) status = kMismatch;
    for (auto [name, image, area] : {std::tuple{"main", &mainImage, kMainArea}, std::tuple{"ogm", &ogmImage, kOgmArea}}) {
      if (!*image) continue;
      const Verdict v = VerifyImage(board.flash().Contents(area.bank), area, **image);
      report += std::string("; ") + name + (v.ok ? " " : " MISMATCH: ") + v.text;
      if (!v.ok) status = kMismatch;
    }
    // Both banks are dumped only when a loader ran; a directory that cannot be created shows up as
    // a failed write below.
    if (!options.dumpDir.empty() && loaderStarted) {
      std::error_code ec;
      std::filesystem::create_directories(options.dumpDir, ec);
      for (int b = 0; b < 2; ++b) {
        const auto path = std::filesystem::path(options.dumpDir) / ("bank" + std::to_string(b) + ".bin");
        if (!WriteFile(path, board.flash().Contents(b))) {
          std::fprintf(stderr, "morvex-board: cannot write %s\n", path.c_str());
          status = kMismatch;
        }
      }
    }
    std::printf("%s\n", report.c_str());
    std::fflush(stdout);
    if (done) ++finished;
    // An abort ends the loop after this board's report has been printed.
    if (events.Aborted()) break;
  }
  // Unless stopped, the host gets up to two seconds to read what is still on the line.
  if (!events.Aborted()) line->LetHostRead(std::chrono::seconds(2));
  // The line, which was handed the pipe's read end, is destroyed before the pipe is closed.
  line.reset();
  close(stopPipe[0]);
  close(stopPipe[1]);
  return status;
}
