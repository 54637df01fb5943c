#pragma once
// Tasks are continuation chains: each step is a closure that runs on the UI
// thread (foreground) or on a pool thread (background), and every step of one
// chain shares the chain's Task. Dropping the Task cancels the chain: a step
// that has not started never starts, and a result that comes back from a
// background job that was already running is discarded instead of applied.
// `detach()` lets the chain run to its end with nobody holding it.
//
//   m_join_task = cx.spawn_background(
//       [url, token] { return send_join_request(url, token); },      // pool thread
//       [](WeakEntity<Store> self, JoinResult result, AppContext& cx) {  // UI thread
//         (void)self.update(cx, [&](Store& store, Context<Store>& cx) { ... cx.notify(); });
//       });

#include <atomic>
#include <memory>
#include <utility>

namespace quillset::gui {

// What the application's end does with a piece of background work, decided
// once for each kind of work where it is spawned, as mature task schedulers
// do (continue, skip or block on shutdown).
enum class OnQuit {
  // Cancelled once quitting begins, and never waited for: work that has not
  // started by then never starts, and running work sees its cancellation
  // (quillset/base/cancellation.h) fire. The process may end while such work
  // still runs, so it reaches only what lives until the process ends.
  Cancel,
  // Runs to its end, also when it was still queued or its Task was dropped
  // (which drops only what would have come after it), and the application's
  // end waits for it (up to kBlockingShutdownLimit from when quitting began,
  // then its cancellation fires): work whose loss loses data, such as
  // storing a new session.
  Block,
};

namespace detail {
struct TaskState {
  explicit TaskState(OnQuit on_quit = OnQuit::Cancel) : on_quit(on_quit) {}
  std::atomic<bool> cancelled{false};
  // The kind the chain was started with; every background step of the chain
  // has it.
  const OnQuit on_quit;
};
}  // namespace detail

class [[nodiscard]] Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState> state) : m_state(std::move(state)) {}
  Task(Task&& other) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      cancel();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  // Lets the chain run to its end without a handle.
  void detach() && { m_state.reset(); }

 private:
  void cancel() {
    if (m_state) {
      m_state->cancelled.store(true, std::memory_order_release);
      m_state.reset();
    }
  }

  std::shared_ptr<detail::TaskState> m_state;
};

// Handed to a step that wants to continue its own chain: steps spawned
// through the scope are cancelled together with the chain's Task.
class TaskScope {
 public:
  explicit TaskScope(std::shared_ptr<detail::TaskState> state) : m_state(std::move(state)) {}
  bool is_cancelled() const { return m_state->cancelled.load(std::memory_order_acquire); }
  const std::shared_ptr<detail::TaskState>& state() const { return m_state; }

 private:
  std::shared_ptr<detail::TaskState> m_state;
};

}  // namespace quillset::gui
