// The command line of morvex-cli: what each form of it means, and every kind of
// bad usage or bad input refused with exit status 2 before a port is touched.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <ostream>
#include <utility>

#include "cli/CliOptions.h"
#include "cli/ImageChecks.h"
#include "cli/PortPlan.h"
#include "program/ImageRules.h"
#include "serial/SerialLink.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/StationBench.h"

namespace {

using cli::CliOptions;
using cli::ParsedCommandLine;
using Action = ParsedCommandLine::Action;

// Splits the case's line on single spaces, drops empty pieces and puts the program name first, as
// argv would have it. For example, "--report r.sqlite" becomes morvex-cli, --report, r.sqlite. No
// word in a table line can therefore hold a space.
QStringList Words(const char* line) {
  QStringList words = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  words.prepend(QStringLiteral("morvex-cli"));
  return words;
}

// One row of the parse table. The line is parsed as though typed after the program name, and the
// result must match the action. The text the parser returns must contain textHas.
struct ParseCase {
  const char* name;
  const char* line;
  Action action;
  const char* textHas;  // in the help, version or error text
  // Optional further checks on the parsed options. Cases that judge only the action and the text
  // leave it nullptr, and the test then skips it.
  std::function<void(const CliOptions&)> check;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Parses the case's words and compares the action. It streams parsed.text into each failure
// message, so a mismatch shows what the parser actually said. Only then does it run the case's own
// option checks.
TEST_P(ParseTable, MeansWhatItSays) {
  const ParseCase& c = GetParam();
  const ParsedCommandLine parsed = cli::ParseCommandLine(Words(c.line));
  EXPECT_EQ(parsed.action, c.action) << parsed.text.toStdString();
  EXPECT_TRUE(parsed.text.contains(QString::fromLatin1(c.textHas))) << parsed.text.toStdString();
  if (c.check) c.check(parsed.options);
}

// Each name becomes a gtest test name through the generator at the instantiation, so names must
// stay unique and made of letters, digits and underscores.
const ParseCase kParseCases[] = {
    {"MainOnOnePortTakesTheDefaults", "--main a.axf --port COM1", Action::Run, "",
     [](const CliOptions& o) {
       // The defaults a bare --main and --port run gets: one board, timeout 0.0, checksum checked,
       // file name not checked, no JSON, no record path and normal verbosity.
       EXPECT_EQ(o.mainPath, QStringLiteral("a.axf"));
       EXPECT_TRUE(o.ogmPath.isEmpty());
       EXPECT_EQ(o.ports, QStringList{QStringLiteral("COM1")});
       EXPECT_EQ(o.boards, 1);
       EXPECT_EQ(o.timeoutSeconds, 0.0);
       EXPECT_TRUE(o.checkChecksum);
       EXPECT_FALSE(o.checkFileName);
       EXPECT_FALSE(o.json);
       EXPECT_FALSE(o.noRecord);
       EXPECT_TRUE(o.recordPath.isEmpty());
       EXPECT_EQ(o.verbosity, cli::Verbosity::Normal);
     }},
    {"EveryRunOptionIsTaken",
     "--main a.axf --ogm b.ogm --port /dev/ttyUSB0 --port COM2 --boards 0 --timeout 2.5 --no-checksum "
     "--check-filename --json --record r.sqlite -v",
     Action::Run, "",
     [](const CliOptions& o) {
       // --port given twice keeps both names in the order given. --boards 0 is accepted, unlike -1
       // or 1.5 below. --no-checksum clears checkChecksum, and -v selects Verbose.
       EXPECT_EQ(o.ogmPath, QStringLiteral("b.ogm"));
       EXPECT_EQ(o.ports, (QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("COM2")}));
       EXPECT_EQ(o.boards, 0);
       EXPECT_EQ(o.timeoutSeconds, 2.5);
       EXPECT_FALSE(o.checkChecksum);
       EXPECT_TRUE(o.checkFileName);
       EXPECT_TRUE(o.json);
       EXPECT_EQ(o.recordPath, QStringLiteral("r.sqlite"));
       EXPECT_EQ(o.verbosity, cli::Verbosity::Verbose);
     }},
    {"OgmAloneWithNoRecordAndQuiet", "--ogm b.ogm --port COM8 --no-record --quiet", Action::Run, "",
     [](const CliOptions& o) {
       // --ogm alone counts as an image, so mainPath stays empty and the run is still accepted.
       EXPECT_TRUE(o.mainPath.isEmpty());
       EXPECT_TRUE(o.noRecord);
       EXPECT_EQ(o.verbosity, cli::Verbosity::Quiet);
     }},
    {"ReportAloneReadsTheRecord", "--report", Action::Report, "",
     [](const CliOptions& o) { EXPECT_TRUE(o.reportPath.isEmpty()); }},
    {"ReportTakesTheFileAfterIt", "--report r.sqlite", Action::Report, "",
     [](const CliOptions& o) { EXPECT_EQ(o.reportPath, QStringLiteral("r.sqlite")); }},
    {"ReportTakesAnAttachedFile", "--report=r.sqlite", Action::Report, "",
     [](const CliOptions& o) { EXPECT_EQ(o.reportPath, QStringLiteral("r.sqlite")); }},
    {"ReportOfTheNamedRecord", "--record r.sqlite --report", Action::Report, "",
     [](const CliOptions& o) {
       // The file named by --record is kept as recordPath, while reportPath stays empty. The
       // report of this line is therefore told by recordPath, not reportPath.
       EXPECT_EQ(o.recordPath, QStringLiteral("r.sqlite"));
       EXPECT_TRUE(o.reportPath.isEmpty());
     }},
    {"VersionNamesTheProgram", "--version", Action::Version, "morvex-cli 2.0", nullptr},
    {"HelpListsTheInterface", "-h", Action::Help, "--boards N", nullptr},
    {"HelpNamesTheListOfPorts", "--help", Action::Help, "\n  --list-ports ", nullptr},
    {"ReportWithJsonIsRefusedNotAnsweredInText", "--report --json", Action::BadUsage, "--json", nullptr},
    {"ReportMixedWithARunIsRefused", "--main a.axf --port COM1 --report", Action::BadUsage,
     "--report runs no boards: --main", nullptr},
    {"ListPortsStandsAlone", "--list-ports", Action::ListPorts, "", nullptr},
    {"ListPortsTakesNothingElse", "--list-ports --port COM1", Action::BadUsage, "--list-ports takes nothing else",
     nullptr},
    {"NoImage", "--port COM1", Action::BadUsage, "no image", nullptr},
    {"NoPort", "--main a.axf", Action::BadUsage, "no port", nullptr},
    {"BoardsNotACount", "--main a.axf --port COM1 --boards two", Action::BadUsage, "--boards takes", nullptr},
    {"BoardsNegative", "--main a.axf --port COM1 --boards -1", Action::BadUsage, "--boards takes", nullptr},
    {"BoardsFraction", "--main a.axf --port COM1 --boards 1.5", Action::BadUsage, "--boards takes", nullptr},
    {"TimeoutNegative", "--main a.axf --port COM1 --timeout -1", Action::BadUsage, "--timeout takes", nullptr},
    {"TimeoutNotANumber", "--main a.axf --port COM1 --timeout soon", Action::BadUsage, "--timeout takes", nullptr},
    {"RecordAndNoRecord", "--main a.axf --port COM1 --record r --no-record", Action::BadUsage, "exclude", nullptr},
    {"QuietAndVerbose", "--main a.axf --port COM1 -q -v", Action::BadUsage, "exclude", nullptr},
    {"TwoMainImages", "--main a.axf --main b.axf --port COM1", Action::BadUsage, "one --main", nullptr},
    {"StrayArgument", "--main a.axf --port COM1 stray", Action::BadUsage, "unexpected argument", nullptr},
    {"StrayArgumentBeforeReport", "stray --report", Action::BadUsage, "unexpected argument", nullptr},
    {"UnknownOption", "--main a.axf --port COM1 --frobnicate", Action::BadUsage, "frobnicate", nullptr},
    {"OptionWithoutValue", "--main a.axf --port", Action::BadUsage, "port", nullptr},
};

// The generator returns the case's name, so each instantiated test reads as
// CommandLine/ParseTable.<name>.
INSTANTIATE_TEST_SUITE_P(CommandLine, ParseTable, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the image rules at their edges ----

struct ImageCase {
  const char* name;
  const char* file;
  // A non-negative size makes the test create the file with exactly that many bytes before the
  // check.
  qint64 size;  // -1: no such file
  // Chooses the OGM rules instead of the main-image rules in ImageProblem.
  bool ogm;
  // Stands for --check-filename: whether the file's name is judged by its tag.
  bool checkFileName;
  const char* problemHas;  // empty: the image passes
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ImageTable : public ::testing::TestWithParam<ImageCase> {};

// Makes the image file, or none when size is -1, inside a fresh bench folder, then asks
// ImageProblem about it. No port is involved at all, and an empty answer means the image passes.
TEST_P(ImageTable, IsCheckedBeforeAnyPort) {
  const ImageCase& c = GetParam();
  StationBench bench;
  const QString path = bench.Path(QString::fromLatin1(c.file));
  // QFile::resize on a new file gives exactly c.size bytes, so a size of 0 leaves an existing but
  // empty file.
  if (c.size >= 0) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(c.size));
  }
  const QString problem = cli::ImageProblem(path, c.ogm, c.checkFileName);
  // A problemHas with no characters demands no problem at all. Any other text must appear within
  // the problem that is reported.
  if (*c.problemHas == '\0') {
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  } else {
    EXPECT_TRUE(problem.contains(QString::fromLatin1(c.problemHas))) << problem.toStdString();
  }
}

// The flash sizes come from the image rules themselves, so the edge cases below follow any change
// to them.
constexpr qint64 kMainArea = program::kMainFlashArea;
constexpr qint64 kOgmArea = program::kOgmFlashArea;

// The largest image that passes is the flash area less 4 bytes; one byte more, area less 3, is
// refused, for main and OGM alike. With --check-filename the tag's letter case matters. Main
// accepts K47 and k83 but not k47, and OGM accepts k47 but not k83.
const ImageCase kImageCases[] = {
    {"MainFillingTheFlashWithItsChecksumFits", "a.axf", kMainArea - 4, false, false, ""},
    {"MainOneWordTooLarge", "a.axf", kMainArea - 3, false, false, "Main file is too large for the flash."},
    {"OgmFillingTheFlashWithItsChecksumFits", "b.ogm", kOgmArea - 4, true, false, ""},
    {"OgmOneWordTooLarge", "b.ogm", kOgmArea - 3, true, false, "OGM file is too large for the flash."},
    {"EmptyMain", "a.axf", 0, false, false, "is empty"},
    {"MissingMain", "a.axf", -1, false, false, "Binary File Open Error !!"},
    {"MissingOgm", "b.ogm", -1, true, false, "OGM File Open Error !!"},
    {"MainTagK47", "boardK47.axf", 16, false, true, ""},
    {"MainTagk83", "boardk83.axf", 16, false, true, ""},
    {"MainTagk47IsTheOgmsOnly", "boardk47.axf", 16, false, true, "Main FileName is wrong!!"},
    {"OgmTagk47", "boardk47.ogm", 16, true, true, ""},
    {"OgmTagk83IsTheMainsOnly", "boardk83.ogm", 16, true, true, "OGM FileName is wrong!!"},
    {"UntaggedPassesWithoutTheCheck", "board.axf", 16, false, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Images, ImageTable, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// PlanPorts upper-cases a COM name, so com2 becomes COM2 with comNumber 2 and takes the device
// mapped for 2. COM5 has no mapping and gets DefaultPortPath(5). A device path is its own name and
// device, and this test expects its comNumber to be 1.
TEST(PortPlan, ComNamesTakeTheMappingAndPathsStandForThemselves) {
  CSerialLink mapping;
  mapping.SetPortPath(2, "/dev/ttyMapped");
  const cli::PortPlan plan =
      cli::PlanPorts({QStringLiteral("com2"), QStringLiteral("COM5"), QStringLiteral("/dev/ttyOther")}, mapping);
  ASSERT_TRUE(plan.error.isEmpty()) << plan.error.toStdString();
  ASSERT_EQ(plan.ports.size(), 3u);
  EXPECT_EQ(plan.ports[0].name, QStringLiteral("COM2"));
  EXPECT_EQ(plan.ports[0].comNumber, 2);
  EXPECT_EQ(plan.ports[0].device, "/dev/ttyMapped");
  EXPECT_EQ(plan.ports[1].device, CSerialLink::DefaultPortPath(5));
  EXPECT_EQ(plan.ports[2].name, QStringLiteral("/dev/ttyOther"));
  EXPECT_EQ(plan.ports[2].comNumber, 1);
  EXPECT_EQ(plan.ports[2].device, "/dev/ttyOther");
}

// ---- exit status 2, from the program itself ----

struct RefusalCase {
  const char* name;
  // {main} {ogm} {line} {link} {record} and the bench files below stand for paths.
  const char* line;
  // Text that must appear on the program's standard error.
  const char* errorHas;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTable : public ::testing::TestWithParam<RefusalCase> {};

// Runs the real program on bad input against a bench whose files cover every case in the table.
// Each case must end with status 2, print nothing on standard output and send nothing down the
// line. It must also create neither the record nor the no-folder directory.
TEST_P(RefusalTable, ExitsWithTwoAndSendsNothing) {
  const RefusalCase& c = GetParam();
  StationBench bench;
  SilentLine line;
  // Every case names this pseudo-terminal as a port, so without it none of the refusals would be
  // tested against a live line.
  ASSERT_FALSE(line.Port().isEmpty());
  const QString link = bench.Path(QStringLiteral("line-link"));
  // A symbolic link to the same line lets the "same device" cases name one device by two different
  // paths.
  ASSERT_TRUE(QFile::link(line.Port(), link));
  // COM3 is mapped to the line, so --port COM3 and --port {link} resolve to the same device.
  bench.WritePorts({QStringLiteral("COM3=") + line.Port()});
  // Empty and one-byte-too-large images, at the same edges the image table uses.
  for (const auto& [name, size] : {std::pair{"empty.axf", qint64{0}}, std::pair{"large.axf", kMainArea - 3},
                                    std::pair{"large.ogm", kOgmArea - 3}}) {
    QFile file(bench.Path(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
  }
  // Images whose names carry no tag, for the --check-filename refusals.
  bench.WriteImage(QStringLiteral("untagged.axf"), 64, 6);
  bench.WriteImage(QStringLiteral("untagged.ogm"), 64, 7);
  // One folder serves both as an image that is a folder and as a port that is a folder.
  QDir(bench.Path({})).mkpath(QStringLiteral("folder.axf"));
  // A named pipe with mode 0600. The test stops here if it cannot be made, since two cases depend
  // on it.
  ASSERT_EQ(mkfifo(QFile::encodeName(bench.Path(QStringLiteral("fifo.axf"))).constData(), 0600), 0);

  // Placeholders in a case's line are replaced by these paths in every word.
  const std::map<QString, QString> paths = {
      {QStringLiteral("{main}"), bench.MainImage()}, {QStringLiteral("{ogm}"), bench.OgmImage()},
      {QStringLiteral("{line}"), line.Port()},       {QStringLiteral("{link}"), link},
      {QStringLiteral("{record}"), bench.RecordFile()}};
  QStringList args;
  for (QString word : QString::fromLatin1(c.line).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    for (const auto& [mark, path] : paths) word.replace(mark, path);
    // A leading '@' names a file in the bench folder. For example, "@no-folder/boards.sqlite"
    // becomes bench.Path("no-folder/boards.sqlite").
    if (word.startsWith(QLatin1Char('@'))) word = bench.Path(word.mid(1));
    args << word;
  }

  const CliResult result = RunCli(args, bench.Env());
  EXPECT_EQ(result.status, 2) << result.err.toStdString();
  EXPECT_TRUE(result.err.contains(QString::fromLatin1(c.errorHas))) << result.err.toStdString();
  // Standard output must stay empty, so a refusal prints nothing there.
  EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
  // Nothing may reach the line: each refusal must happen before any byte is written to a port.
  EXPECT_TRUE(line.Received().isEmpty());
  // The record named by {record} must not be created by a run that is refused.
  EXPECT_FALSE(QFileInfo::exists(bench.RecordFile()));
  // The record's missing folder must not be made for it either.
  EXPECT_FALSE(QFileInfo::exists(bench.Path(QStringLiteral("no-folder"))));
}

// Port refusals list the good {line} first. The bad port after it must still be refused before the
// good one is used, since nothing may reach the line.
const RefusalCase kRefusals[] = {
    {"NoImage", "--port {line} --record {record}", "no image"},
    {"MissingImage", "--main @missing.axf --port {line} --record {record}", "Binary File Open Error !!"},
    {"ImageIsAFolder", "--main @folder.axf --port {line} --record {record}", "Is a directory"},
    {"EmptyImage", "--main @empty.axf --port {line} --record {record}", "is empty"},
    {"MainTooLarge", "--main @large.axf --port {line} --record {record}", "Main file is too large for the flash."},
    {"OgmTooLarge", "--main {main} --ogm @large.ogm --port {line} --record {record}",
     "OGM file is too large for the flash."},
    {"MainNameWithoutTag", "--main @untagged.axf --port {line} --check-filename --record {record}",
     "Main FileName is wrong!!"},
    {"OgmNameWithoutTag", "--main {main} --ogm @untagged.ogm --port {line} --check-filename --record {record}",
     "OGM FileName is wrong!!"},
    {"SameDeviceByPathAndLink", "--main {main} --port {line} --port {link} --record {record}", "same device"},
    {"SameDeviceByMappedNameAndPath", "--main {main} --port COM3 --port {link} --record {record}", "same device"},
    {"BadBoardsValue", "--main {main} --port {line} --boards many --record {record}", "--boards takes"},
    {"PortNeitherNameNorPath", "--main {main} --port ttyUSB0 --record {record}", "COM1..COM8 or a device path"},
    {"UnknownOption", "--main {main} --port {line} --fast --record {record}", "fast"},
    // Opening a FIFO would wait for a writer for ever.
    {"ImageIsAFifo", "--main @fifo.axf --port {line} --record {record}", "is a FIFO, not a regular file"},
    // Ports that can be no serial line: refused before the good port beside them is probed.
    {"PortIsARegularFile", "--main {main} --port {line} --port {main} --record {record}",
     "is a regular file, not a serial device"},
    {"PortIsAFolder", "--main {main} --port {line} --port @folder.axf --record {record}",
     "is a folder, not a serial device"},
    {"PortIsAFifo", "--main {main} --port {line} --port @fifo.axf --record {record}", "is a FIFO, not a serial device"},
    {"PortIsDevNull", "--main {main} --port {line} --port /dev/null --record {record}",
     "/dev/null is a character device but not a serial device"},
    {"PortIsDevZero", "--main {main} --port {line} --port /dev/zero --record {record}",
     "/dev/zero is a character device but not a serial device"},
    {"PortIsDevFull", "--main {main} --port {line} --port /dev/full --record {record}",
     "/dev/full is a character device but not a serial device"},
    // A named record goes only into a folder that exists; none is made for it.
    {"RecordFolderMissing", "--main {main} --port {line} --record @no-folder/boards.sqlite",
     "does not exist"},
};

// No --record is given and both HOME and XDG_STATE_HOME are set empty, so the program has nowhere
// to put its default record. It must refuse with status 2 and touch no port, rather than write
// into the current folder. The first variable of the bench's environment is kept.
TEST(DefaultRecord, NeverLandsInTheCurrentFolderWithoutHomeOrStateHome) {
  StationBench bench;
  SilentLine line;
  const CliResult result =
      RunCli({QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--port"), line.Port()},
             {QStringLiteral("HOME="), QStringLiteral("XDG_STATE_HOME="), bench.Env()[0]});
  EXPECT_EQ(result.status, 2) << result.err.toStdString();
  EXPECT_TRUE(result.err.contains(QStringLiteral("neither XDG_STATE_HOME nor HOME"))) << result.err.toStdString();
  EXPECT_TRUE(line.Received().isEmpty());
}

// Instantiated after the DefaultRecord test; gtest registers both regardless of the order in the
// file.
INSTANTIATE_TEST_SUITE_P(BadInput, RefusalTable, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
