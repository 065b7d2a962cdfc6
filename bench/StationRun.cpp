/*
 * Benchmarks morvex-cli against simulated boards, each twin and the CLI being separate child
 * processes in a temporary folder. RunStation builds the folder and the image, starts one twin per
 * port and waits for its "ready", then runs the CLI on every port at once and parses its JSON
 * result events. After that it finishes the twins and removes the folder. RunStationRows runs the
 * cases in order, turning each StationFigures into line share, speed-up and processor figures, and
 * counts the targets missed.
 */
#include "bench/StationRun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "bench/ChildProcess.h"
#include "bench/ImageBytes.h"
#include "bench/WireBudget.h"
#include "loader/LoaderTable.h"

namespace bench {

namespace {

// 115200 / 10 gives 11520 characters a second, the most one line carries.
constexpr double kLineBytesPerSecond = kLineBaud / kBitsPerChar;
// Targets.
constexpr double kMinShareAt1ms = 0.90;
constexpr double kMinGangSpeedUp = 3.6;  // four ports against one
constexpr double kMaxHostCoreShare = 0.10;

// Yields 0 instead of dividing when b is zero or negative, so a missing baseline or zero time
// shows as 0.
double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvex-station-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place; an empty string tells the caller the folder could not be
  // made.
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The transfer seconds of every port's result event, by port.
std::map<std::string, double> TransferSeconds(const std::string& json, bool& allOk) {
  std::map<std::string, double> seconds;
  allOk = true;
  size_t from = 0;
  // Only newline-terminated lines are parsed. Text that is not a JSON object becomes an empty
  // object and is skipped at the kind test.
  for (size_t end; (end = json.find('\n', from)) != std::string::npos; from = end + 1) {
    const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(json.substr(from, end - from))).object();
    if (event.value(QStringLiteral("kind")).toString() != QStringLiteral("result")) continue;
    // A result event without "ok" counts as failed.
    allOk = allOk && event.value(QStringLiteral("ok")).toBool();
    // Keyed by port, so a repeated port keeps its last result and iteration follows port-name
    // order.
    seconds[event.value(QStringLiteral("port")).toString().toStdString()] =
        event.value(QStringLiteral("seconds")).toObject().value(QStringLiteral("transfer")).toDouble();
  }
  return seconds;
}

}  // namespace

StationFigures RunStation(const StationCase& c, const char* boardProgram, const char* cliProgram) {
  StationFigures f;
  f.dataBytes = DataPhaseBytes(c.mainLength);
  // The host bytes assume the table's first loader and a session with the main image only.
  f.hostBytes = SessionBudget(loader::kLoaderLengths[0], c.mainLength, true, 0, false).hostBytes;
  const std::string dir = MakeTempDir();
  if (dir.empty()) {
    f.problem = "cannot make a temporary folder";
    return f;
  }
  const std::string image = dir + "/stationK47_main.axf";
  {
    const std::vector<char> bytes = ImageBytes(c.mainLength, 0x2545F491u);
    std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<std::unique_ptr<ChildProcess>> twins;
  std::vector<std::string> cliArgs{cliProgram, "--main", image, "--json", "--no-record"};
  // Once a twin fails no further twins are started, and the CLI is not run.
  for (int p = 0; p < c.ports && f.problem.empty(); ++p) {
    const std::string line = dir + "/board" + std::to_string(p + 1);
    twins.push_back(std::make_unique<ChildProcess>());
    ChildProcess& twin = *twins.back();
    std::vector<std::string> twinArgs{boardProgram,  "--link", line,   "--boards",      "1",
                                      "--pace",      "on",     "--flash-timing", "zero", "--verify-main", image};
    if (c.adapterMs > 0) twinArgs.insert(twinArgs.end(), {"--adapter-latency", std::to_string(c.adapterMs)});
    // A twin counts as started only after it prints "ready" within 10 s.
    if (!twin.Start(twinArgs) ||
        !twin.WaitForLine("ready", std::chrono::seconds(10)))
      f.problem = "a twin did not start: " + twin.Error() + twin.Output();
    cliArgs.insert(cliArgs.end(), {"--port", line});
  }
  if (f.problem.empty()) {
    ChildProcess cli;
    // With both variables inside the temporary folder, settings and state the child looks up there
    // are removed with the folder.
    if (!cli.Start(cliArgs, {"XDG_CONFIG_HOME=" + dir + "/config", "XDG_STATE_HOME=" + dir + "/state"})) {
      f.problem = cli.Error();
    } else {
      cli.Finish();
      f.wallSeconds = cli.WallSeconds();
      f.hostCpuSeconds = cli.CpuSeconds();
      f.hostPeakRssKib = cli.PeakRssKib();
      bool allOk = false;
      for (const auto& [port, seconds] : TransferSeconds(cli.Output(), allOk)) f.transferSeconds.push_back(seconds);
      // A nonzero exit, any failed result or a missing port result all fail the run.
      if (cli.ExitCode() != 0 || !allOk || f.transferSeconds.size() != static_cast<size_t>(c.ports))
        f.problem = "morvex-cli exit status " + std::to_string(cli.ExitCode());
    }
  }
  // Each twin ends by itself once it has verified its board.
  for (auto& twin : twins) {
    twin->Finish();
    f.twinCpuSeconds.push_back(twin->CpuSeconds());
    f.twinWallSeconds.push_back(twin->WallSeconds());
    f.twinSwitches.push_back(twin->ContextSwitches());
    // A wrong flash is reported only when no earlier problem was recorded.
    if (twin->ExitCode() != 0 && f.problem.empty()) f.problem = "a twin found its flash wrong: " + twin->Output();
  }
  std::error_code ec;
  // Removal errors go into ec and are ignored.
  std::filesystem::remove_all(dir, ec);
  f.ran = f.problem.empty();
  return f;
}

int RunStationRows(const std::vector<const StationCase*>& cases, const char* boardProgram, const char* cliProgram) {
  int missed = 0;
  bool failed = false;
  double singlePortRate = 0;
  std::printf("\nstation rows: morvex-cli against one twin per port, pacing on at 115200 baud, flash timing zero\n");
  std::printf("%-10s %5s %7s %9s %10s %10s %9s %9s %11s %10s %9s %11s\n", "case", "ports", "adapter", "image",
              "transfer", "of line", "speed-up", "wall", "host cpu", "of a core", "host RSS", "twin/board");
  for (const StationCase* c : cases) {
    const StationFigures f = RunStation(*c, boardProgram, cliProgram);
    if (!f.ran) {
      std::printf("%-10s failed: %s\n", c->name, f.problem.c_str());
      failed = true;
      continue;
    }
    // Aggregate: each port's block-frame bytes over its own transfer time, added up.
    double rate = 0, slowest = 0;
    for (const double s : f.transferSeconds) {
      rate += Ratio(static_cast<double>(f.dataBytes), s);
      slowest = std::max(slowest, s);
    }
    // For one port, 10368 B/s of 11520 B/s is a share of 0.90, exactly the adapter1 target.
    const double share = Ratio(rate, c->ports * kLineBytesPerSecond);
    // The one-port gang rate survives across iterations. gang2 and gang4 get a speed-up only after
    // gang1 has run successfully earlier in the list; until then they show "-" and the four-port
    // target is skipped.
    if (c->ports == 1 && std::string(c->group) == "gang") singlePortRate = rate;
    const double speedUp = Ratio(rate, singlePortRate);
    // Host processor seconds over wall seconds, as a share of one core.
    const double hostCore = Ratio(f.hostCpuSeconds, f.wallSeconds);
    double twinCore = 0, twinCpu = 0, twinSwitches = 0;
    const auto twins = static_cast<double>(f.twinCpuSeconds.size());
    for (size_t i = 0; i < f.twinCpuSeconds.size(); ++i) {
      // Twin figures are means over the twins of this case.
      twinCore += Ratio(f.twinCpuSeconds[i], f.twinWallSeconds[i]) / twins;
      twinCpu += f.twinCpuSeconds[i] / twins;
      twinSwitches += static_cast<double>(f.twinSwitches[i]) / twins;
    }
    char speedText[16] = "-";
    if (std::string(c->group) == "gang" && singlePortRate > 0)
      std::snprintf(speedText, sizeof speedText, "%.2fx", speedUp);
    std::printf("%-10s %5d %5d ms %5u KiB %8.2f s %9.1f %% %9s %7.1f s %9.2f s %9.1f %% %6.1f MiB %5.2f core\n", c->name,
                c->ports, c->adapterMs, c->mainLength >> 10, slowest, share * 100, speedText, f.wallSeconds,
                f.hostCpuSeconds, hostCore * 100, static_cast<double>(f.hostPeakRssKib) / 1024, twinCore);
    // The per-character figures divide one port's twin averages by one port's hostBytes.
    std::printf("%-10s aggregate %.0f B/s of %.0f B/s (%d x line); twin %.2f s of processor time a board, "
                "%.1f us and %.1f context switches per character the host sent\n",
                "", rate, c->ports * kLineBytesPerSecond, c->ports, twinCpu,
                Ratio(twinCpu * 1e6, static_cast<double>(f.hostBytes)),
                Ratio(twinSwitches, static_cast<double>(f.hostBytes)));
    std::fflush(stdout);
    if (std::string(c->name) == "adapter1" && share < kMinShareAt1ms) ++missed;
    if (c->ports == 4 && singlePortRate > 0 && speedUp < kMinGangSpeedUp) ++missed;
    if (std::string(c->group) == "gang" && hostCore >= kMaxHostCoreShare) ++missed;
  }
  std::printf("targets: adapter1 at least %.0f %% of the line; gang4 at least %.1fx gang1; host under %.0f %% of "
              "one core in every gang row\n",
              kMinShareAt1ms * 100, kMinGangSpeedUp, kMaxHostCoreShare * 100);
  // A failed case returns -1 whatever the count of missed targets.
  return failed ? -1 : missed;
}

}  // namespace bench
