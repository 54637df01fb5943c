#pragma once
// How a pool that starts its threads on demand grows, for every such pool of
// the program: each job queued beyond the idle threads gets a thread of its
// own (a thread woken but not yet at its job still counts as idle, so two jobs
// queued back to back never share one thread while the first blocks), up to a
// limit. A thread that cannot be started (the process or the user at its
// thread limit) is survived: the job waits for a busy thread, and only when no
// thread is left to take it is the failure the caller's.

#include <cstddef>
#include <string>
#include <system_error>
#include <thread>

#include "quillset/base/move_only_function.h"
#include "quillset/base/result.h"

namespace quillset {

using ThreadBody = MoveOnlyFunction<void()>;

// Starts a thread running `body`, named `name` (cut to the 15 bytes Linux
// keeps; it refuses a longer name outright) before `body` runs anything, so
// that none of its log lines carries its creator's name, and again from the
// starting side, so that the name holds as soon as this returns. Throws
// std::system_error when no thread can be started.
std::thread start_named_thread(const std::string& name, ThreadBody body);

// The same, detached; the system's error when no thread can be started.
[[nodiscard]] Result<void, std::error_code> start_detached_thread(const std::string& name, ThreadBody body);

// The counts of one pool. Every member is called under the pool's own lock;
// a thread started here blocks on that lock before it gets to the queue.
class ThreadGrowth {
 public:
  using Starter = MoveOnlyFunction<Result<void, std::error_code>(const std::string& name, ThreadBody body)>;

  ThreadGrowth(std::string name, std::size_t max_threads, Starter starter = start_detached_thread)
      : m_name(std::move(name)), m_max_threads(max_threads), m_starter(std::move(starter)) {}

  // Once a job is queued (`queued` jobs now wait): starts a thread running
  // `body` when the waiting jobs outnumber the idle threads. Fails only when
  // no thread exists and none could be started; the pool then takes the job
  // back.
  [[nodiscard]] Result<void, std::error_code> grow(std::size_t queued, ThreadBody body) {
    if (queued <= m_idle || m_threads >= m_max_threads) return {};
    if (auto started = m_starter(m_name, std::move(body)); !started) {
      if (m_threads == 0) return Unexpected(started.error());
      return {};  // a busy thread takes the job once it is free
    }
    ++m_threads;
    return {};
  }

  // By the pool's threads: waiting for a job, woken, ending.
  void idle_begins() { ++m_idle; }
  void idle_ends() { --m_idle; }
  void thread_ends() { --m_threads; }

  std::size_t threads() const { return m_threads; }
  std::size_t idle() const { return m_idle; }

 private:
  std::string m_name;
  std::size_t m_max_threads;
  Starter m_starter;
  std::size_t m_threads = 0;
  std::size_t m_idle = 0;
};

}  // namespace quillset
