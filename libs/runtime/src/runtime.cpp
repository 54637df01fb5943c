#include "quillset/runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace quillset::runtime {
namespace {

// The thread-local marker of runtime threads: which runtime a thread belongs
// to, and whether as one of its workers.
thread_local const void* t_owner = nullptr;
thread_local const void* t_worker_of = nullptr;

RuntimeError error_from(const std::error_code& error) {
  return RuntimeError{error.message() + " (os error " + std::to_string(error.value()) + ")"};
}

// Joins a thread unless it is the calling one: the last reference to the
// runtime may be dropped by a task running on one of its own threads.
void join_or_detach(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

struct Runtime::Impl : std::enable_shared_from_this<Runtime::Impl> {
  Impl(RuntimeConfig cfg, ThreadGrowth::Starter starter)
      : config(std::move(cfg)),
        io(static_cast<int>(std::max<std::size_t>(config.worker_threads, 1))),
        work(asio::make_work_guard(io)),
        blocking(config.thread_name, config.max_blocking_threads, std::move(starter)) {}

  // Every thread holds the runtime's state alive, so that the last reference
  // to the runtime may be dropped by a task on one of its own threads.
  static void run_worker(std::shared_ptr<Impl> self) {
    t_owner = self.get();
    t_worker_of = self.get();
    // A task that throws must not take the worker down with it; the worker
    // goes on with the next task.
    for (;;) {
      try {
        self->io.run();
        return;
      } catch (...) {
      }
    }
  }

  static void run_blocking(std::shared_ptr<Impl> self) {
    t_owner = self.get();
    std::unique_lock lock(self->blocking_mutex);
    for (;;) {
      if (self->blocking_queue.empty() && !self->shutting_down) {
        self->blocking.idle_begins();
        const bool woken = self->blocking_ready.wait_for(
            lock, self->config.blocking_keep_alive,
            [&] { return !self->blocking_queue.empty() || self->shutting_down; });
        self->blocking.idle_ends();
        if (!woken) break;  // idle for too long
      }
      if (self->shutting_down) break;
      Task task = std::move(self->blocking_queue.front());
      self->blocking_queue.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
      }
      task = Task();  // drop what the task holds before waiting again
      lock.lock();
    }
    self->blocking.thread_ends();
    self->blocking_exited.notify_all();
  }

  // The workers start with the first task, timer or operation, not with
  // the runtime: a program that only waits (a window nobody has used yet)
  // keeps no threads for work it may never do. Tasks posted before they run
  // wait in the queue.
  void start_workers() {
    if (workers_started.load(std::memory_order_acquire)) return;
    std::lock_guard lock(workers_mutex);
    if (workers_started.load(std::memory_order_relaxed) || workers_stopped) return;
    try {
      while (workers.size() < config.worker_threads) {
        workers.push_back(start_named_thread(config.thread_name, [self = shared_from_this()] { run_worker(self); }));
      }
    } catch (const std::system_error&) {
      // The process is at its thread limit: the workers that run take the
      // queue, and with none the next task asks again.
      if (workers.empty()) return;
    }
    workers_started.store(true, std::memory_order_release);
  }

  RuntimeConfig config;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;

  std::mutex workers_mutex;
  std::vector<std::thread> workers;                   // guarded by workers_mutex
  bool workers_stopped = false;                       // guarded by workers_mutex
  std::atomic<bool> workers_started{false};

  std::mutex blocking_mutex;
  std::condition_variable blocking_ready;
  std::condition_variable blocking_exited;
  std::deque<Task> blocking_queue;                    // guarded by blocking_mutex
  ThreadGrowth blocking;                              // guarded by blocking_mutex
  bool shutting_down = false;                         // guarded by blocking_mutex
};

Result<std::unique_ptr<Runtime>, RuntimeError> Runtime::create(RuntimeConfig config, ThreadGrowth::Starter starter) {
  return std::unique_ptr<Runtime>(new Runtime(std::make_shared<Impl>(std::move(config), std::move(starter))));
}

Runtime::Runtime(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Runtime::~Runtime() {
  // A blocking thread that drops the runtime cannot wait for itself to end.
  const bool on_blocking_thread = on_runtime_thread() && !is_worker_thread();
  m_impl->work.reset();
  m_impl->io.stop();
  std::vector<std::thread> workers;
  {
    // No worker starts after this, whoever still holds an executor.
    std::lock_guard lock(m_impl->workers_mutex);
    m_impl->workers_stopped = true;
    workers.swap(m_impl->workers);
  }
  for (std::thread& worker : workers) join_or_detach(worker);

  std::unique_lock lock(m_impl->blocking_mutex);
  m_impl->shutting_down = true;
  m_impl->blocking_queue.clear();
  m_impl->blocking_ready.notify_all();
  const std::size_t self = on_blocking_thread ? 1 : 0;
  m_impl->blocking_exited.wait(lock, [&] { return m_impl->blocking.threads() <= self; });
}

bool Runtime::is_worker_thread() const { return t_worker_of == m_impl.get(); }

void Runtime::spawn(Task task) {
  m_impl->start_workers();
  asio::post(m_impl->io, std::move(task));
}

Runtime::Executor Runtime::executor() {
  // Holds the state, not the runtime: a task posted after the runtime is gone is dropped.
  return [impl = m_impl](Task task) {
    impl->start_workers();
    asio::post(impl->io, std::move(task));
  };
}

void Runtime::spawn_after(std::chrono::steady_clock::duration delay, Task task) {
  m_impl->start_workers();
  auto timer = std::make_shared<asio::steady_timer>(m_impl->io, delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& error) mutable {
    if (!error) task();
  });
}

Result<void, RuntimeError> Runtime::spawn_blocking(Task task) {
  std::unique_lock lock(m_impl->blocking_mutex);
  m_impl->blocking_queue.push_back(std::move(task));
  auto grown = m_impl->blocking.grow(m_impl->blocking_queue.size(),
                                     [impl = m_impl]() mutable { Impl::run_blocking(std::move(impl)); });
  if (!grown) {
    Task dropped = std::move(m_impl->blocking_queue.back());
    m_impl->blocking_queue.pop_back();
    lock.unlock();
    return Unexpected(error_from(grown.error()));
  }
  lock.unlock();
  m_impl->blocking_ready.notify_one();
  return {};
}

bool Runtime::on_runtime_thread() const { return t_owner == m_impl.get(); }

std::size_t Runtime::worker_count() const { return m_impl->config.worker_threads; }

}  // namespace quillset::runtime
