/*
 * Carries out a parsed morvex-cli command line. Help, version, report and port listing are
 * answered at once. A run first checks the images and resolves the ports, then opens the
 * production record, builds the output, log and record keeper, and hands them to a Station.
 * Station::Shared holds pointers to these locals, which live until Station::Run returns. Failures
 * before the run print one "morvex-cli:" line on err and return an ExitStatus as int.
 */
#include "cli/CliMain.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/HumanOutput.h"
#include "cli/ImageChecks.h"
#include "cli/JsonOutput.h"
#include "cli/PortListing.h"
#include "cli/PortPlan.h"
#include "cli/PortSessionLog.h"
#include "cli/RecordKeeper.h"
#include "cli/RowFile.h"
#include "cli/Station.h"
#include "record/DefaultPath.h"
#include "record/RecordFile.h"
#include "record/RecordReader.h"
#include "record/RecordWriter.h"
#include "record/Report.h"
#include "record/ReportText.h"
#include "serial/PortCatalogue.h"
#include "serial/SerialLink.h"
#include "serial/UdevDeviceTree.h"
#include "session/PortMap.h"
#include "session/PrivateProfile.h"

namespace cli {

namespace {

// Returns the status as int so callers can return Fail's result directly.
int Fail(std::FILE* err, ExitStatus status, const QString& text) {
  std::fprintf(err, "morvex-cli: %s\n", text.toUtf8().constData());
  return static_cast<int>(status);
}

std::string RecordPath(const CliOptions& o) {
  return o.recordPath.isEmpty() ? record::DefaultRecordPath() : o.recordPath.toStdString();
}

int PrintReport(const CliOptions& o, std::FILE* out, std::FILE* err) {
  // The report reads --report FILE, else --record FILE, else the default record.
  const std::string path = o.reportPath.isEmpty() ? RecordPath(o) : o.reportPath.toStdString();
  record::RecordReport report;
  // The rows a station could not put into its record are reported the same way.
  if (LooksLikeRowFile(QString::fromStdString(path))) {
    const RowFileContents contents = ReadRowFile(QString::fromStdString(path));
    if (!contents.error.isEmpty())
      return Fail(err, ExitStatus::BadInput, QString::fromStdString(path) + QStringLiteral(": ") + contents.error);
    report = record::ComputeReport(contents.rows);
  } else {
    record::RecordSummary summary = record::ReadReport(path);
    if (!summary.error.empty()) return Fail(err, ExitStatus::BadInput, QString::fromStdString(summary.error));
    // Rows out of range only bring a warning; the report is still printed and exit is Ok.
    if (summary.outOfRange > 0)
      std::fprintf(err, "morvex-cli: production record %s: %d row(s) with a time before 1970 or after 9999 left out\n",
                   path.c_str(), summary.outOfRange);
    report = std::move(summary.report);
  }
  std::fputs(record::FormatReport(report).c_str(), out);
  return static_cast<int>(ExitStatus::Ok);
}

// The window's settings file: its "Ports" section names the devices behind COM1..COM8.
void LoadWindowPortMap(CSerialLink& mapping, std::FILE* err) {
  const QString path = SettingsFilePathFor(QStringLiteral("morvex"));
  const CPrivateProfile ini(path);
  // A settings problem is only a warning: LoadPortMap still runs, leaving the default devices.
  if (!ini.Problem().isEmpty())
    std::fprintf(err, "morvex-cli: settings file %s %s; COM1..COM8 have their default devices\n",
                 path.toUtf8().constData(), ini.Problem().toUtf8().constData());
  LoadPortMap(ini, mapping);
}

int ListPorts(std::FILE* out, std::FILE* err) {
  CSerialLink mapping;
  LoadWindowPortMap(mapping, err);
  std::string problem;
  const std::vector<SerialDevice> present = ListSerialDevices(CUdevDeviceTree(), &problem);
  // A device-listing problem is warned about, but the listing still prints and the exit is Ok.
  if (!problem.empty()) std::fprintf(err, "morvex-cli: %s\n", problem.c_str());
  std::fputs(FormatPortListing(CataloguePorts(mapping, present), present).c_str(), out);
  return static_cast<int>(ExitStatus::Ok);
}

}  // namespace

int RunMorvexCli(const QStringList& arguments, int stopFd, int resizeFd, std::FILE* out, std::FILE* err) {
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  switch (parsed.action) {
    case ParsedCommandLine::Action::Help:
    case ParsedCommandLine::Action::Version:
      std::fputs(parsed.text.toUtf8().constData(), out);
      return static_cast<int>(ExitStatus::Ok);
    case ParsedCommandLine::Action::BadUsage:
      return Fail(err, ExitStatus::BadInput, parsed.text + QStringLiteral(" (morvex-cli --help lists the options)"));
    case ParsedCommandLine::Action::Report:
      return PrintReport(parsed.options, out, err);
    case ParsedCommandLine::Action::ListPorts:
      return ListPorts(out, err);
    case ParsedCommandLine::Action::Run:
      break;
  }
  const CliOptions& o = parsed.options;

  // Nothing touches a port before the images and the ports have passed.
  for (const bool ogm : {false, true}) {
    const QString& path = ogm ? o.ogmPath : o.mainPath;
    if (path.isEmpty()) continue;
    const QString problem = ImageProblem(path, ogm, o.checkFileName);
    if (!problem.isEmpty()) return Fail(err, ExitStatus::BadInput, problem);
  }
  CSerialLink mapping;
  LoadWindowPortMap(mapping, err);
  const PortPlan plan = PlanPorts(o.ports, mapping);
  if (!plan.error.isEmpty()) return Fail(err, ExitStatus::BadInput, plan.error);

  std::unique_ptr<record::RecordWriter> writer;
  if (!o.noRecord) {
    std::string error;
    record::OpenOptions open;
    open.stopFd = stopFd;
    // The path is copied into the callback so the message can be printed while Open waits on the
    // lock.
    open.onLocked = [err, path = RecordPath(o)] {
      std::fprintf(err, "morvex-cli: production record %s is locked by another program; waiting up to %d s\n",
                   path.c_str(), record::kBusyTimeoutMs / 1000);
      std::fflush(err);
    };
    // Only the default record's own folder is made; a named record's folder must exist.
    open.makeFolder = o.recordPath.isEmpty();
    writer = record::RecordWriter::Open(RecordPath(o), &error, open);
    // An interruption while waiting for the lock exits as Interrupted rather than BadInput.
    if (!writer && error.find(record::kInterrupted) != std::string::npos)
      return Fail(err, ExitStatus::Interrupted, QString::fromStdString(error));
    if (!writer) return Fail(err, ExitStatus::BadInput, QString::fromStdString(error));
  }

  // Live output only when the human output is used, it is not quiet and out is a terminal.
  const bool live = !o.json && o.verbosity != Verbosity::Quiet && isatty(fileno(out)) != 0;
  Console console(out, err, live);
  HumanOutput human(console, o.verbosity, live);
  JsonOutput json(console);
  PortSessionLog log;
  log.SetProblemSink([&console](const QString& text) { console.ErrorLine(QStringLiteral("morvex-cli: ") + text); });
  Station::Shared shared;
  shared.output = o.json ? static_cast<StationOutput*>(&json) : &human;
  shared.log = &log;
  std::unique_ptr<RecordKeeper> keeper;
  // The keeper reports through the same output the station uses, so it is built after
  // shared.output is set.
  if (writer) keeper = std::make_unique<RecordKeeper>(*writer, *shared.output);
  // Null with --no-record, so the station then keeps no record.
  shared.record = keeper.get();
  shared.live = live;
  shared.resizeFd = resizeFd;
  Station station(o, plan.ports, shared);
  return static_cast<int>(station.Run(stopFd));
}

}  // namespace cli
