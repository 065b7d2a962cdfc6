/*
 * Writes each board's row to the production record as it comes and keeps the rows it could not
 * write in m_pending for a retry thread. Keep writes directly only while nothing is pending, so a
 * row never overtakes one already waiting; RetryLoop tries every two seconds, or every quarter
 * second once Finish sets m_hurry, and RetryPending writes from the front until one fails. Finish
 * waits for the queue to drain, woken through the eventfd after each pass, then stops the thread
 * and puts what is left, plus the run's written rows if the record was deleted, into a row file or
 * onto standard error.
 */
#include "cli/RecordKeeper.h"

#include <QStringList>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "cli/HumanText.h"
#include "record/RecordWriter.h"
#include "serial/MsClock.h"

namespace cli {

namespace {
constexpr auto kRetryWhileRunning = std::chrono::seconds(2);
// After the last board: often, but a full disk fails at once and must not spin.
constexpr auto kRetryAtTheEnd = std::chrono::milliseconds(250);
constexpr int kDefaultGraceMs = 60'000;

QString Where(const KeptRow& kept) { return PortLine(kept.port, QStringLiteral("board %1").arg(kept.board)); }
}  // namespace

int RecordGraceMs() {
  const char* value = std::getenv("MORVEX_RECORD_GRACE_S");
  if (value == nullptr) return kDefaultGraceMs;
  bool ok = false;
  const double seconds = QString::fromLatin1(value).toDouble(&ok);
  // Example: "2.5" gives 2500 ms; "abc", "-1" or "7200" give the default of 60 000 ms.
  return ok && seconds >= 0 && seconds <= 3600 ? static_cast<int>(seconds * 1000) : kDefaultGraceMs;
}

RecordKeeper::RecordKeeper(record::RecordWriter& writer, StationOutput& output)
    : m_writer(writer), m_output(output), m_settledFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  m_retry = std::thread([this] { RetryLoop(); });
}

RecordKeeper::~RecordKeeper() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  // m_stopping makes RetryLoop and RetryPending leave at their next check; the join then waits for
  // any pass still running.
  m_writer.Abandon();
  if (m_retry.joinable()) m_retry.join();
  if (m_settledFd >= 0) close(m_settledFd);
}

RowState RecordKeeper::Keep(const EventSource& from, const record::BoardRow& row) {
  const KeptRow kept{from.port, from.board, row};
  std::string error;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Behind rows that wait already: no engine stalls on a record known to be stuck.
    if (m_pending.empty()) {
      // The lock is dropped for the write so that other ports' Keep calls and the retry thread are
      // not held up by a slow record.
      lock.unlock();
      error = m_writer.Append(row);
      lock.lock();
      if (error.empty()) {
        m_written.push_back(kept);
        return RowState::Written;
      }
    } else {
      // The row goes behind the waiting ones without a try of its own.
      error = "rows before it are still waiting";
    }
    m_pending.push_back(kept);
  }
  m_wake.notify_all();
  m_output.Problem(Where(kept) + QStringLiteral(": row not in the production record yet, kept and tried again: ") +
                   QString::fromStdString(error));
  return RowState::Pending;
}

void RecordKeeper::RetryLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    if (m_pending.empty()) {
      m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
      continue;
    }
    const auto pause = m_hurry ? std::chrono::duration_cast<std::chrono::milliseconds>(kRetryAtTheEnd)
                               : std::chrono::duration_cast<std::chrono::milliseconds>(kRetryWhileRunning);
    // Waits the full pause unless stopping; a newly kept row does not shorten it.
    m_wake.wait_for(lock, pause, [this] { return m_stopping; });
    if (m_stopping) break;
    lock.unlock();
    RetryPending();
    lock.lock();
  }
}

void RecordKeeper::RetryPending() {
  for (;;) {
    KeptRow next;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_pending.empty() || m_stopping) break;
      next = m_pending.front();
    }
    // On a failure the row stays at the front and the pass ends; the next pass comes after a full
    // pause.
    if (!m_writer.Append(next.row).empty()) break;  // the same cause stops the rest
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      // The front is erased only now: Keep saw the queue non-empty all along, so no new row was
      // written past this one.
      m_pending.erase(m_pending.begin());
      m_written.push_back(next);
    }
    m_output.RowSettled(EventSource{next.port, next.board}, RowState::Written, {});
  }
  const uint64_t one = 1;
  // Every pass, even one that wrote nothing, signals Finish so it rechecks the queue, the file
  // state and the time left.
  [[maybe_unused]] const ssize_t n = write(m_settledFd, &one, sizeof one);
}

int RecordKeeper::Finish(int graceMs, int stopFd) {
  size_t waiting = 0;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_hurry = true;
    waiting = m_pending.size();
  }
  // A record that is no longer open will not take the rows, so no grace period is announced.
  if (waiting > 0 && m_writer.LastKnownState() == record::RecordWriter::FileState::Open)
    m_output.Problem(QStringLiteral("%1 row(s) still wait for the production record; trying for up to %2 s more "
                                    "(Ctrl-C puts them in a row file at once)")
                         .arg(waiting)
                         .arg(graceMs / 1000));
  m_wake.notify_all();
  const int64_t deadline = MsClock() + graceMs;
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_pending.empty()) break;
    }
    // Not CheckFile(): that would wait for a retry stuck on another program's lock.
    if (m_writer.LastKnownState() != record::RecordWriter::FileState::Open) break;
    const int64_t left = deadline - MsClock();
    if (left <= 0) break;
    pollfd fds[2] = {{m_settledFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(left));
    // A readable stopFd ends the grace at once; the signal is left unread here.
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) break;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(m_settledFd, &count, sizeof count);
  }
  m_writer.Abandon();
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_retry.joinable()) m_retry.join();

  // The retry thread has been joined, so m_pending can be taken without the lock.
  std::vector<KeptRow> unwritten = std::move(m_pending);
  m_pending.clear();
  // A deleted record took this run's rows with it: they are nowhere else now.
  if (m_writer.CheckFile() == record::RecordWriter::FileState::Deleted)
    unwritten.insert(unwritten.begin(), m_written.begin(), m_written.end());
  if (unwritten.empty()) return 0;

  const QString file = RowFileBeside(QString::fromStdString(m_writer.Path()));
  const QString problem = WriteRowFile(file, unwritten);
  QStringList where;
  for (const KeptRow& kept : unwritten) where << Where(kept);
  if (problem.isEmpty()) {
    m_output.Problem(QStringLiteral("%1 row(s) are not in the production record but in %2 (morvex-cli --report "
                                    "reads it): %3")
                         .arg(unwritten.size())
                         .arg(file, where.join(QStringLiteral(", "))));
    for (const KeptRow& kept : unwritten) m_output.RowSettled(EventSource{kept.port, kept.board}, RowState::Fallback, file);
  } else {
    // The last place left: the rows themselves, on standard error.
    m_output.Problem(QStringLiteral("%1 row(s) could go neither into the production record nor into %2 (%3); "
                                    "they follow: %4")
                         .arg(unwritten.size())
                         .arg(file, problem, where.join(QStringLiteral(", "))));
    for (const KeptRow& kept : unwritten) m_output.Problem(QString::fromUtf8(RowLine(kept)));
    for (const KeptRow& kept : unwritten) m_output.RowSettled(EventSource{kept.port, kept.board}, RowState::Fallback, {});
  }
  // Station keeps this count as its rows-not-recorded status.
  return static_cast<int>(unwritten.size());
}

}  // namespace cli
