#pragma once
// A multi-threaded async runtime: exactly the configured number of worker
// threads, started with the first task, run posted tasks, timer
// continuations and I/O completions, and
// work that must block runs on extra threads started on demand, so that it
// never stalls a worker. Every thread the runtime starts carries its name.
//
// Threads outside the runtime hand it work and, when they need the outcome,
// wait in `block_on` until an asynchronous operation reports its result.

#include <chrono>
#include <cstddef>
#include <functional>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quillset/base/move_only_function.h"
#include "quillset/base/result.h"
#include "quillset/base/thread_growth.h"

namespace quillset::runtime {

// A unit of work; move-only, so that it can carry results and handles.
using Task = MoveOnlyFunction<void()>;

namespace detail {
// The tasks handed to a thread that waits in block_on.
class TaskQueue {
 public:
  void push(Task task) {
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    m_ready.notify_one();
  }
  void run_next() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_tasks.empty(); });
    Task task = std::move(m_tasks.front());
    m_tasks.pop_front();
    lock.unlock();
    task();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Task> m_tasks;
};
}  // namespace detail

struct RuntimeConfig {
  // Exactly this many worker threads, started with the first task (or timer,
  // or executor use), so that a runtime nobody has used yet holds none.
  std::size_t worker_threads = 2;
  // The name of every thread the runtime starts (the system keeps 15 bytes).
  std::string thread_name = "quillset-rt";
  // Blocking threads are started while every existing one is busy, up to this many.
  std::size_t max_blocking_threads = 512;
  // An idle blocking thread ends after this long without work.
  std::chrono::milliseconds blocking_keep_alive{10'000};
};

struct RuntimeError {
  // The system's description of the failure, e.g. "Resource temporarily unavailable (os error 11)".
  std::string message;

  const std::string& display() const { return message; }
};

class Runtime {
 public:
  // Creates the runtime; no thread starts before the first task. `starter`
  // starts the blocking threads; tests hand it one that fails. A worker that
  // cannot start is survived: the workers that run take the queue, and with
  // none the next task asks again.
  [[nodiscard]] static Result<std::unique_ptr<Runtime>, RuntimeError> create(
      RuntimeConfig config, ThreadGrowth::Starter starter = start_detached_thread);

  // Stops the workers (queued tasks and pending timers are dropped) and waits
  // for them and for blocking work already running.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread, never inside this call.
  void spawn(Task task);

  // Runs `task` on a worker thread once `delay` has passed on the monotonic clock.
  void spawn_after(std::chrono::steady_clock::duration delay, Task task);

  // Runs `task` on a blocking thread: an idle one, else a new one. Fails only
  // when no blocking thread exists and none can be started.
  [[nodiscard]] Result<void, RuntimeError> spawn_blocking(Task task);

  // True on a worker or blocking thread of this runtime.
  bool on_runtime_thread() const;

  // The workers it runs once started.
  std::size_t worker_count() const;

  // Where the continuations of an asynchronous operation run.
  using Executor = std::function<void(Task)>;

  // Posts to the worker threads.
  Executor executor();

  // Runs an asynchronous operation to its end while the calling thread waits.
  // `start` runs on the calling thread with an executor bound to that thread:
  // continuations the operation posts there run here too, while its I/O,
  // timers and blocking work use the runtime. So a result that arrives on
  // some library's thread reaches the caller with one hand-over, not two.
  // `complete` may be called from any thread, once. Must not be called from a
  // thread of this runtime.
  template <class T>
  T block_on(std::function<void(Executor on_caller, std::function<void(T)> complete)> start) {
    auto queue = std::make_shared<detail::TaskQueue>();
    Executor on_caller = [queue](Task task) { queue->push(std::move(task)); };
    std::optional<T> result;
    start(on_caller, [on_caller, &result](T value) {
      on_caller([&result, value = std::move(value)]() mutable { result.emplace(std::move(value)); });
    });
    while (!result) queue->run_next();
    return std::move(*result);
  }

 private:
  struct Impl;
  explicit Runtime(std::shared_ptr<Impl> impl);
  bool is_worker_thread() const;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace quillset::runtime
