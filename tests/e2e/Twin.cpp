/*
 * Runs the board twin binary named by MORVEX_BOARD as a child through posix_spawn, with its stdout
 * and stderr joined into one pipe, and reads that pipe until a line starting with "ready" appears
 * or ten seconds pass. The later calls share m_pid, m_pidFd and m_out. Reap waits on the pidfd and
 * then collects the status with waitpid, and Stop and Finish build on Reap. Output drains whatever
 * the pipe holds into m_output.
 */
#include "tests/e2e/Twin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>

#include <string>
#include <vector>

extern char** environ;

Twin::Twin(const QString& dir, const QStringList& args) : m_link(dir + QStringLiteral("/board")) {
  QStringList all = {QStringLiteral("--link"), m_link};
  // "--boards 0" is added only when the caller passed no --boards of its own.
  if (!args.contains(QStringLiteral("--boards"))) all << QStringLiteral("--boards") << QStringLiteral("0");
  all += args;
  std::vector<std::string> words = {MORVEX_BOARD};
  for (const QString& a : all) words.push_back(a.toStdString());
  std::vector<char*> argv;
  // argv points into the strings held by words, so words must stay alive until posix_spawn has
  // run.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // If the pipe cannot be made, the constructor returns with m_pid and m_out both -1, so Ready is
  // false and Stop, Kill and Output touch no child.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end so that read returns 0 once the child and its
  // copies are gone.
  close(pipeFds[1]);
  m_out = pipeFds[0];
  if (spawned != 0) {
    m_pid = -1;
    return;
  }
  // The pidfd lets Reap wait for the exit with a timeout. If the pidfd is -1, Reap skips the poll
  // and waitpid blocks.
  m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));

  const QDeadlineTimer deadline(10000);
  while (!m_ready && !deadline.hasExpired()) {
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0) break;
    char buffer[256];
    const ssize_t n = read(m_out, buffer, sizeof buffer);
    if (n <= 0) break;
    m_output.append(buffer, n);
    // The test runs on all output gathered so far, so a "ready" split across two reads still
    // matches.
    m_ready = m_output.startsWith("ready") || m_output.contains("\nready");
  }
  // Once the pipe is non-blocking, Output's read loop ends when the pipe is empty instead of
  // waiting.
  fcntl(m_out, F_SETFL, O_NONBLOCK);
}

Twin::~Twin() {
  Stop();
  if (m_out >= 0) close(m_out);
  if (m_pidFd >= 0) close(m_pidFd);
}

bool Twin::Reap(int timeoutMs) {
  if (m_pid < 0) return true;
  pollfd p{m_pidFd, POLLIN, 0};
  // On a timeout m_pid stays set, so the caller can escalate, for example from SIGTERM to SIGKILL.
  if (m_pidFd >= 0 && poll(&p, 1, timeoutMs) <= 0) return false;
  int status = 0;
  if (waitpid(m_pid, &status, 0) != m_pid) return false;
  // A child ended by a signal records -1.
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m_pid = -1;
  return true;
}

int Twin::Finish(int timeoutMs) {
  if (!Reap(timeoutMs)) {
    Stop();
    return -1;
  }
  Output();
  return m_status;
}

int Twin::Stop() {
  if (m_pid >= 0) {
    // Sends SIGTERM and allows 10 s; only then sends SIGKILL and allows 5 s more.
    kill(m_pid, SIGTERM);
    if (!Reap(10000)) {
      kill(m_pid, SIGKILL);
      Reap(5000);
    }
  }
  Output();
  return m_status;
}

void Twin::Kill() {
  if (m_pid >= 0) {
    kill(m_pid, SIGKILL);
    Reap(10000);
  }
  // The link is removed even when no child is running.
  unlink(m_link.toLocal8Bit().constData());
  Output();
}

void Twin::Suspend() {
  if (m_pid >= 0) kill(m_pid, SIGSTOP);
}

void Twin::Resume() {
  if (m_pid >= 0) kill(m_pid, SIGCONT);
}

QString Twin::Output() {
  char buffer[4096];
  ssize_t n;
  while (m_out >= 0 && (n = read(m_out, buffer, sizeof buffer)) > 0) m_output.append(buffer, n);
  return QString::fromUtf8(m_output);
}
