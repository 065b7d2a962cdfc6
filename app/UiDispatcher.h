#pragma once
// Brings calls from other threads onto the UI thread and waits for them.
//
// A call made on the UI thread runs at once. A call from any other thread is
// queued, the UI thread is woken through an eventfd that a QSocketNotifier
// watches, and the caller sleeps until the call has run to its end. The queue is
// guarded by a std::mutex and a std::condition_variable only, so that
// ThreadSanitizer sees every hand-off (Qt's own blocking queued calls synchronise
// inside uninstrumented code). A call that runs a modal loop keeps serving
// further calls from inside that loop.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

class QSocketNotifier;

class CUiDispatcher : public QObject {
 public:
  // Must be constructed on the UI thread.
  CUiDispatcher();
  ~CUiDispatcher() override;
  CUiDispatcher(const CUiDispatcher&) = delete;
  CUiDispatcher& operator=(const CUiDispatcher&) = delete;

  bool OnUiThread() const { return std::this_thread::get_id() == m_uiThread; }

  // Runs f on the UI thread and returns its result once it has completed.
  template <class F>
  std::invoke_result_t<F&> Run(F&& f) {
    using R = std::invoke_result_t<F&>;
    if (OnUiThread()) return f();
    if constexpr (std::is_void_v<R>) {
      Call([&f] { f(); });
    } else {
      std::optional<R> result;
      Call([&f, &result] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  // UI thread: runs queued calls, and nothing else, until flag is true. Whoever
  // sets the flag calls Wake() afterwards.
  void ServeUntil(const std::atomic<bool>& flag);
  // Any thread: wakes ServeUntil so it looks at its flag again.
  void Wake();

 private:
  struct Job {
    std::function<void()> fn;
    bool done = false;
  };

  void Call(std::function<void()> fn);
  // Runs every queued job; lock held on entry and exit, released around each job.
  void ServeQueue(std::unique_lock<std::mutex>& lock);
  void OnNotifier();

  const std::thread::id m_uiThread;
  int m_fdEvent = -1;
  QSocketNotifier* m_notifier = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Job*> m_queue;
};
