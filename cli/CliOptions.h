#pragma once
// The command line of morvex-cli (scripts rely on it: keep it as it is).

#include <QString>
#include <QStringList>

namespace cli {

enum class Verbosity { Quiet, Normal, Verbose };

struct CliOptions {
  QString mainPath;
  QString ogmPath;
  QStringList ports;       // as given: COM1..COM8 or device paths
  int boards = 1;          // per port; 0 = until interrupted
  double timeoutSeconds = 0;  // 0 = wait for ever
  bool checkChecksum = true;
  bool checkFileName = false;
  bool json = false;
  QString recordPath;      // empty: the default record
  bool noRecord = false;
  QString reportPath;      // --report FILE; empty: the record path
  Verbosity verbosity = Verbosity::Normal;
};

struct ParsedCommandLine {
  enum class Action { Run, Report, ListPorts, Help, Version, BadUsage };
  Action action = Action::BadUsage;
  CliOptions options;
  // The help or version text, or why the command line is wrong.
  QString text;
};

// arguments include the program name first, as QCoreApplication::arguments() has it.
ParsedCommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace cli
