#include "app/UiDispatcher.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

CUiDispatcher::CUiDispatcher() : m_uiThread(std::this_thread::get_id()) {
  m_fdEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_fdEvent < 0) {
    // Without the wake-up descriptor no worker could ever report; nothing sensible
    // is left to do.
    std::perror("morvex: eventfd");
    std::abort();
  }
  m_notifier = new QSocketNotifier(m_fdEvent, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnNotifier(); });
}

CUiDispatcher::~CUiDispatcher() {
  delete m_notifier;
  m_notifier = nullptr;
  close(m_fdEvent);
}

void CUiDispatcher::Call(std::function<void()> fn) {
  Job job{std::move(fn)};
  std::unique_lock lock(m_mutex);
  m_queue.push_back(&job);
  const uint64_t one = 1;
  // The counter cannot overflow here: it is reset at every notifier activation.
  while (write(m_fdEvent, &one, sizeof one) < 0 && errno == EINTR) {
  }
  m_cv.notify_all();  // a ServeUntil may be waiting
  m_cv.wait(lock, [&job] { return job.done; });
}

void CUiDispatcher::ServeQueue(std::unique_lock<std::mutex>& lock) {
  while (!m_queue.empty()) {
    Job* job = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    job->fn();  // may run a modal loop, which serves further calls
    lock.lock();
    job->done = true;
    m_cv.notify_all();
  }
}

void CUiDispatcher::OnNotifier() {
  uint64_t count = 0;
  while (read(m_fdEvent, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::unique_lock lock(m_mutex);
  ServeQueue(lock);
}

void CUiDispatcher::ServeUntil(const std::atomic<bool>& flag) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    ServeQueue(lock);
    if (flag.load()) return;
    m_cv.wait(lock);
  }
}

void CUiDispatcher::Wake() {
  { std::lock_guard lock(m_mutex); }
  m_cv.notify_all();
}
