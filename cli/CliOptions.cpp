/*
 * Turns morvex-cli's arguments into a ParsedCommandLine holding an action plus run options, text
 * to print, or a usage error. Arguments go through SplitReportValue first, then
 * QCommandLineParser. After that help, then version, then --list-ports take precedence over
 * everything else. Only then are conflicting options refused and the values of --report, the
 * images, the ports, --boards and --timeout checked, in that order; the first problem found is the
 * one returned. Nothing here opens a file or a port.
 */
#include "cli/CliOptions.h"

#include <QCommandLineParser>

#include <cmath>

#include "MorvexVersion.h"

namespace cli {

namespace {

constexpr int kMaxBoards = 1'000'000;

// Printed for --help; the exit statuses it lists are the ones callers of the CLI depend on.
const char kUsage[] =
    "Usage: morvex-cli --main FILE.axf [--ogm FILE.ogm] --port PORT [--port PORT ...] [options]\n"
    "Programs boards over serial lines, one engine per port, all ports at once.\n"
    "\n"
    "  --main FILE        main image (bank 0); --ogm FILE  OGM image (bank 1); at least one; both = \"Binary + Ogm\"\n"
    "  --port PORT        COM1..COM8 (mapped as in the window) or a device path; repeat for several ports at once\n"
    "  --boards N         boards to program on each port, one after another (default 1; 0 = until interrupted)\n"
    "  --timeout S        give up when no board has answered on a port for S seconds (default 0 = wait for ever)\n"
    "  --no-checksum      \"Check Checksum\" off (default on): boards are programmed, never verified\n"
    "  --check-filename   apply the file-name tag check (default off)\n"
    "  --json             one JSON object per line on stdout for every event, instead of the human output\n"
    "  --record FILE      production record (default: $XDG_STATE_HOME/morvex/boards.sqlite); --no-record to write none\n"
    "  --report [FILE]    print a summary of a production record (or of a row file) and exit\n"
    "  --list-ports       print COM1..COM8 with their devices (present or not) and every serial device present; exit\n"
    "  -q/--quiet, -v/--verbose, --version, -h/--help\n"
    "\n"
    "Exit status: 0 every board programmed and verified (with --no-checksum: programmed,\n"
    "not verified), 1 a board failed, 2 bad usage or bad input (nothing sent), 3 a port\n"
    "could not be opened, 4 --timeout expired with no board, 5 a board's row is in a row\n"
    "file beside the record instead of the record, 130 interrupted (SIGINT, SIGTERM, SIGHUP).\n";

// QCommandLineParser knows no optional values: "--report=FILE" becomes "--report FILE",
// and a positional argument right after --report is its FILE.
QStringList SplitReportValue(const QStringList& arguments) {
  QStringList out;
  for (const QString& a : arguments) {
    if (a.startsWith(QLatin1String("--report="))) {
      // "--report=old.sqlite" becomes "--report" and "old.sqlite"; sizeof counts the terminating
      // NUL, hence the -1 to skip the nine characters of the prefix.
      out << QStringLiteral("--report") << a.mid(int(sizeof "--report=") - 1);
    } else {
      out << a;
    }
  }
  return out;
}

ParsedCommandLine Bad(const QString& why) {
  ParsedCommandLine p;
  p.action = ParsedCommandLine::Action::BadUsage;
  p.text = why;
  return p;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const QStringList& rawArguments) {
  const QStringList arguments = SplitReportValue(rawArguments);
  QCommandLineParser parser;
  // A single dash before a word makes a long option, so "-qv" is the unknown option "qv", not -q
  // and -v.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption main(QStringLiteral("main"), {}, QStringLiteral("FILE"));
  const QCommandLineOption ogm(QStringLiteral("ogm"), {}, QStringLiteral("FILE"));
  const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("PORT"));
  const QCommandLineOption boards(QStringLiteral("boards"), {}, QStringLiteral("N"));
  const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("S"));
  const QCommandLineOption noChecksum(QStringLiteral("no-checksum"));
  const QCommandLineOption checkFileName(QStringLiteral("check-filename"));
  const QCommandLineOption json(QStringLiteral("json"));
  const QCommandLineOption record(QStringLiteral("record"), {}, QStringLiteral("FILE"));
  const QCommandLineOption noRecord(QStringLiteral("no-record"));
  // Declared without a value; its FILE is taken from the positional arguments below.
  const QCommandLineOption report(QStringLiteral("report"));
  const QCommandLineOption listPorts(QStringLiteral("list-ports"));
  const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
  const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  parser.addOptions({main, ogm, port, boards, timeout, noChecksum, checkFileName, json, record,
                     noRecord, report, listPorts, quiet, verbose, version, help});
  // Unknown options and options missing their value fail here with the parser's own text.
  if (!parser.parse(arguments)) return Bad(parser.errorText());

  ParsedCommandLine p;
  if (parser.isSet(help)) {
    p.action = ParsedCommandLine::Action::Help;
    p.text = QString::fromLatin1(kUsage);
    return p;
  }
  if (parser.isSet(version)) {
    p.action = ParsedCommandLine::Action::Version;
    p.text = QStringLiteral("morvex-cli " MORVEX_VERSION "\n");
    return p;
  }

  if (parser.isSet(listPorts)) {
    // optionNames lists every occurrence, so a repeated --list-ports is refused as well.
    if (parser.optionNames().size() > 1 || !parser.positionalArguments().isEmpty())
      return Bad(QStringLiteral("--list-ports takes nothing else"));
    p.action = ParsedCommandLine::Action::ListPorts;
    return p;
  }

  CliOptions& o = p.options;
  if (parser.isSet(quiet) && parser.isSet(verbose)) return Bad(QStringLiteral("-q and -v exclude each other"));
  o.verbosity = parser.isSet(quiet) ? Verbosity::Quiet : parser.isSet(verbose) ? Verbosity::Verbose : Verbosity::Normal;
  if (parser.isSet(record) && parser.isSet(noRecord))
    return Bad(QStringLiteral("--record and --no-record exclude each other"));
  o.recordPath = parser.value(record);
  o.noRecord = parser.isSet(noRecord);
  // Catches an explicitly empty value such as "--record=".
  if (parser.isSet(record) && o.recordPath.isEmpty()) return Bad(QStringLiteral("--record needs a file name"));

  const QStringList positional = parser.positionalArguments();
  if (parser.isSet(report)) {
    if (o.noRecord) return Bad(QStringLiteral("--report reads a record: --no-record makes no sense with it"));
    if (parser.isSet(json)) return Bad(QStringLiteral("--report prints a table; --json is for the events of a run"));
    // A run and a report at once would silently do only one of them.
    for (const QCommandLineOption* runOption : {&main, &ogm, &port, &boards, &timeout, &noChecksum, &checkFileName}) {
      if (parser.isSet(*runOption))
        return Bad(QStringLiteral("--report runs no boards: --%1 makes no sense with it").arg(runOption->names().first()));
    }
    if (positional.size() > 1) return Bad(QStringLiteral("--report takes one record file"));
    if (positional.size() == 1) {
      // The file must directly follow the first --report: in "--report --record r.sqlite
      // x.sqlite", x.sqlite is rejected as unexpected.
      const int at = static_cast<int>(arguments.indexOf(QStringLiteral("--report")));
      if (at < 0 || at + 1 >= arguments.size() || arguments[at + 1] != positional[0])
        return Bad(QStringLiteral("unexpected argument '%1'").arg(positional[0]));
      o.reportPath = positional[0];
    }
    p.action = ParsedCommandLine::Action::Report;
    return p;
  }
  // A run takes no positional arguments at all.
  if (!positional.isEmpty()) return Bad(QStringLiteral("unexpected argument '%1'").arg(positional[0]));

  if (!parser.isSet(main) && !parser.isSet(ogm))
    return Bad(QStringLiteral("no image: give --main FILE, --ogm FILE or both"));
  // values() lists every repetition, so a second --main is caught here.
  if (parser.values(main).size() > 1 || parser.values(ogm).size() > 1)
    return Bad(QStringLiteral("one --main and one --ogm at most"));
  o.mainPath = parser.value(main);
  o.ogmPath = parser.value(ogm);
  if ((parser.isSet(main) && o.mainPath.isEmpty()) || (parser.isSet(ogm) && o.ogmPath.isEmpty()))
    return Bad(QStringLiteral("an image option needs a file name"));
  // Ports are kept as given, repetitions included; resolving them is left to PlanPorts.
  o.ports = parser.values(port);
  if (o.ports.isEmpty()) return Bad(QStringLiteral("no port: give --port PORT (COM1..COM8 or a device path)"));

  if (parser.isSet(boards)) {
    bool ok = false;
    // ok is false for "2.5" or "", and 0 means boards are programmed until interrupted.
    o.boards = parser.value(boards).toInt(&ok);
    if (!ok || o.boards < 0 || o.boards > kMaxBoards)
      return Bad(QStringLiteral("--boards takes a count from 0 (until interrupted) to %1, got '%2'")
                     .arg(kMaxBoards)
                     .arg(parser.value(boards)));
  }
  if (parser.isSet(timeout)) {
    bool ok = false;
    o.timeoutSeconds = parser.value(timeout).toDouble(&ok);
    // Besides the 0 to 1e6 range, non-finite values are refused.
    if (!ok || !std::isfinite(o.timeoutSeconds) || o.timeoutSeconds < 0 || o.timeoutSeconds > 1e6)
      return Bad(QStringLiteral("--timeout takes seconds (0 = wait for ever), got '%1'").arg(parser.value(timeout)));
  }
  // Checksum checking stays on unless --no-checksum is given; the file-name check stays off unless
  // --check-filename is given.
  o.checkChecksum = !parser.isSet(noChecksum);
  o.checkFileName = parser.isSet(checkFileName);
  o.json = parser.isSet(json);
  p.action = ParsedCommandLine::Action::Run;
  return p;
}

}  // namespace cli
