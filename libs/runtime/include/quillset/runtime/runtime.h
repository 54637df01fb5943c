#pragma once
// A multi-threaded async runtime: exactly the configured number of worker
// threads run posted tasks, timer continuations and I/O completions, and
// work that must block runs on extra threads started on demand, so that it
// never stalls a worker. Every thread the runtime starts carries its name.
//
// Threads outside the runtime hand it work and, when they need the outcome,
// park in `block_on` until an asynchronous operation reports its result.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "quillset/base/result.h"

namespace quillset::runtime {

struct RuntimeConfig {
  // Exactly this many worker threads, started at creation.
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
  // Starts the worker threads. A thread that cannot be started is reported
  // as a value; the threads already started are stopped again.
  [[nodiscard]] static Result<std::unique_ptr<Runtime>, RuntimeError> create(RuntimeConfig config);

  // Stops the workers (queued tasks and pending timers are dropped) and waits
  // for them and for blocking work already running.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread, never inside this call.
  void spawn(std::function<void()> task);

  // Runs `task` on a worker thread once `delay` has passed on the monotonic clock.
  void spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> task);

  // Runs `task` on a blocking thread: an idle one, else a new one. Fails only
  // when no blocking thread exists and none can be started.
  [[nodiscard]] Result<void, RuntimeError> spawn_blocking(std::function<void()> task);

  // True on a worker or blocking thread of this runtime.
  bool on_runtime_thread() const;

  std::size_t worker_count() const;

  // Starts an asynchronous operation on a worker and parks the calling thread
  // until the operation calls its completion. Must not be called from a thread
  // of this runtime: the worker it parks may be the one the operation needs.
  template <class T>
  T block_on(std::function<void(std::function<void(T)>)> start) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> outcome = promise->get_future();
    spawn([start = std::move(start), promise]() mutable {
      start([promise](T value) { promise->set_value(std::move(value)); });
    });
    return outcome.get();
  }

 private:
  struct Impl;
  explicit Runtime(std::shared_ptr<Impl> impl);
  bool is_worker_thread() const;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace quillset::runtime
