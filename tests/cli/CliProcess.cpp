/*
 * Starts morvex-cli with posix_spawn, its standard output on a pipe or a raw pseudo-terminal and
 * its standard error on a pipe. Pump moves whatever either stream holds into m_out and m_err.
 * WaitFor repeats Pump until a text appears often enough or time runs out. Finish drains both
 * streams until they close, sends SIGKILL if the deadline passes first, then reaps the child and
 * keeps its status for later calls.
 */
#include "tests/cli/CliProcess.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {
std::vector<std::string> Environment(const QStringList& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // An inherited entry is dropped when any override sets the same name, so "LANG=C" replaces the
    // test's LANG; overrides are appended afterwards.
    for (const QString& o : overrides) replaced = replaced || o.startsWith(QString::fromStdString(name + "="));
    if (!replaced) env.push_back(entry);
  }
  for (const QString& o : overrides) env.push_back(o.toStdString());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  // The pointers point into words, which must outlive their use; the list ends with the null that
  // exec needs.
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

// A pseudo-terminal for the child's standard output: {master, slave}, or -1s.
std::pair<int, int> OpenTerminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return {-1, -1};
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return {-1, -1};
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    return {-1, -1};
  }
  termios raw {};
  tcgetattr(slave, &raw);
  // Raw mode stops the line discipline from changing the child's output, such as turning newlines
  // into carriage return plus newline.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  winsize size {};
  size.ws_row = 50;
  size.ws_col = 200;
  ioctl(slave, TIOCSWINSZ, &size);
  return {master, slave};
}
}  // namespace

CliProcess::CliProcess(const QStringList& args, const QStringList& env, bool terminal) {
  std::vector<std::string> words = {MORVEX_CLI};
  for (const QString& a : args) words.push_back(a.toStdString());
  std::vector<char*> argv = Pointers(words);
  std::vector<std::string> envWords = Environment(env);
  std::vector<char*> envp = Pointers(envWords);

  int out[2];
  int err[2];
  if (terminal) {
    const auto [master, slave] = OpenTerminal();
    out[0] = master;
    out[1] = slave;
    // On failure m_pid stays -1, so Started() reports false.
    if (master < 0) return;
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors made by dup2 do not carry close-on-exec, so the child keeps these as its output
  // and error while the originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the write ends must close, or reads would never see the streams end.
  close(out[1]);
  close(err[1]);
  m_outFd = out[0];
  m_errFd = err[0];
  if (spawned != 0) m_pid = -1;
}

CliProcess::~CliProcess() {
  // With a zero deadline, a child still running is killed at once and reaped.
  Finish(0);
  if (m_outFd >= 0) close(m_outFd);
  if (m_errFd >= 0) close(m_errFd);
}

bool CliProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
  // poll skips negative descriptors, so a stream that has already closed is passed over.
  if (m_outFd < 0 && m_errFd < 0) return false;
  // A timeout or poll error reads nothing but still reports the streams as open.
  if (poll(fds, 2, timeoutMs) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    int& fd = i == 0 ? m_outFd : m_errFd;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? m_out : m_err).append(buffer, n);
    } else if (n == 0 || errno != EINTR) {
      // A pipe ends with 0, a terminal whose last slave closed with EIO.
      close(fd);
      fd = -1;
    }
  }
  return true;
}

bool CliProcess::WaitFor(const QByteArray& stream, const QString& text, int timeoutMs, int times) {
  const QByteArray wanted = text.toUtf8();
  const QDeadlineTimer deadline(timeoutMs);
  // Occurrences are counted over everything read so far, not only new data.
  while (stream.count(wanted) < times) {
    if (deadline.hasExpired() || (m_outFd < 0 && m_errFd < 0)) return false;
    Pump(static_cast<int>(deadline.remainingTime()));
  }
  return true;
}

bool CliProcess::WaitForOutput(const QString& text, int timeoutMs, int times) {
  return WaitFor(m_out, text, timeoutMs, times);
}

bool CliProcess::WaitForError(const QString& text, int timeoutMs) { return WaitFor(m_err, text, timeoutMs); }

void CliProcess::Resize(int columns) {
  winsize size {};
  size.ws_row = 50;
  size.ws_col = static_cast<unsigned short>(columns);
  // Setting the size on the master changes the terminal the child sees; no SIGWINCH is sent here.
  if (m_outFd >= 0) ioctl(m_outFd, TIOCSWINSZ, &size);
}

void CliProcess::Signal(int signal) {
  if (m_pid > 0) kill(m_pid, signal);
}

int CliProcess::Finish(int timeoutMs) {
  // Once reaped, later calls return the stored status.
  if (m_pid <= 0) return m_status;
  // The pipes close when the process ends.
  const QDeadlineTimer deadline(timeoutMs);
  while ((m_outFd >= 0 || m_errFd >= 0) && !deadline.hasExpired())
    Pump(static_cast<int>(deadline.remainingTime()));
  // Streams still open at the deadline mean the child is killed, and its status becomes -1.
  if (m_outFd >= 0 || m_errFd >= 0) kill(m_pid, SIGKILL);
  int status = 0;
  if (waitpid(m_pid, &status, 0) == m_pid) {
    const bool killed = m_outFd >= 0 || m_errFd >= 0;
    // A child ended by signal 15 reports 128 + 15 = 143.
    m_status = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  m_pid = -1;
  return m_status;
}

CliResult RunCli(const QStringList& args, const QStringList& env, int timeoutMs) {
  CliProcess cli(args, env);
  CliResult result;
  // The output is read only after Finish has drained both streams.
  result.status = cli.Finish(timeoutMs);
  result.out = cli.Out();
  result.err = cli.Err();
  return result;
}
