#pragma once
// The whole of morvex-cli after the process set-up: parse, check, run, report.

#include <QStringList>

#include <cstdio>

namespace cli {

// arguments as QCoreApplication::arguments() has them; stopFd becomes readable on
// SIGINT, SIGTERM or SIGHUP, resizeFd (a signalfd) on SIGWINCH. Returns the
// exit status.
int RunMorvexCli(const QStringList& arguments, int stopFd, int resizeFd, std::FILE* out, std::FILE* err);

}  // namespace cli
