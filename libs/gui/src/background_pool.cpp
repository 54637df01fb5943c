// The UI layer's background pool: threads started on demand for jobs that
// may block, with the cancellation and the wait of the application's end.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "quillset/base/cancellation.h"
#include "quillset/gui/detail/app_core.h"
#include "quillset/logging/log.h"

namespace quillset::gui::detail {
namespace {

constexpr std::string_view kLogTarget = "gui::app";

class GrowingPool final : public BackgroundPool,
                          public quillset::detail::WorkRunner,
                          public std::enable_shared_from_this<GrowingPool> {
 public:
  // A waiting job never waits for a limit, so the pool has none of its own.
  GrowingPool(ThreadGrowth::Starter starter, std::function<void()> on_blocking_ended)
      : m_growth("gui-background", std::numeric_limits<std::size_t>::max(), std::move(starter)),
        m_on_blocking_ended(std::move(on_blocking_ended)) {}

  void submit(BackgroundJob job, OnQuit on_quit) override {
    std::unique_lock lock(m_mutex);
    if (m_finished || (m_quitting && on_quit == OnQuit::Cancel)) {
      lock.unlock();
      return;  // the job's captures go here, on the submitting thread
    }
    m_jobs.push_back(Queued{std::move(job), on_quit});
    if (on_quit == OnQuit::Block) ++m_blocking;
    // Detached: a job may block for minutes (a sign-in waits on the
    // browser), and quitting must not wait for it.
    if (auto grown = m_growth.grow(m_jobs.size(), [self = shared_from_this()] { self->worker(); }); !grown) {
      // No thread to run it, now or later: the job is dropped here, on the
      // submitting thread, as at shut-down.
      Queued dropped = std::move(m_jobs.back());
      m_jobs.pop_back();
      lock.unlock();
      if (on_quit == OnQuit::Block) blocking_ended();
      QLOG_ERROR(kLogTarget, "Background job dropped: no thread could be started",
                 field("error", grown.error().message()));
      return;
    }
    lock.unlock();
    m_wake.notify_one();
  }

  std::size_t thread_count() const override {
    std::lock_guard lock(m_mutex);
    return m_growth.threads();
  }

  std::size_t blocking_count() const override {
    std::lock_guard lock(m_mutex);
    return m_blocking;
  }

  void begin_shutdown() override {
    std::deque<Queued> dropped;
    {
      std::lock_guard lock(m_mutex);
      if (m_quitting) return;
      m_quitting = true;
      std::deque<Queued> kept;
      for (auto& queued : m_jobs) (queued.on_quit == OnQuit::Block ? kept : dropped).push_back(std::move(queued));
      m_jobs.swap(kept);
    }
    // Outside the lock: the running jobs' callbacks run here and may reach
    // the pool (a transfer woken, a prompt dismissed, a wait ended).
    m_cancel.request_stop();
    dropped.clear();
  }

  bool finish_shutdown(std::chrono::milliseconds limit) override {
    begin_shutdown();
    std::deque<Queued> dropped;
    std::unique_lock lock(m_mutex);
    // A Block job that drops the last handle of the application runs this
    // on a pool thread, which cannot wait for itself.
    const std::size_t self = t_running == this ? 1 : 0;
    const bool ended = m_ended.wait_for(lock, limit, [&] { return m_blocking <= self; });
    m_finished = true;
    dropped.swap(m_jobs);
    lock.unlock();
    // What still runs is left to the process's end; whatever it waits on
    // (a keyring prompt) is told now.
    if (!ended) m_overdue.request_stop();
    m_wake.notify_all();
    dropped.clear();
    return ended;
  }

  // --- what a running job sees of the pool --------------------------------

  bool hold_end() override {
    std::lock_guard lock(m_mutex);
    // Once quitting has begun the job is being cancelled: it stops here
    // rather than start what the end would then have to wait for.
    if (m_quitting) return false;
    ++m_blocking;
    return true;
  }

  void release_end() noexcept override { blocking_ended(); }

  std::stop_token overdue() const override { return m_overdue.get_token(); }

 private:
  struct Queued {
    BackgroundJob job;
    OnQuit on_quit = OnQuit::Cancel;
  };

  // A Block job or a hold has ended: whoever waits for them looks again.
  void blocking_ended() noexcept {
    {
      std::lock_guard lock(m_mutex);
      --m_blocking;
    }
    m_ended.notify_all();
    if (m_on_blocking_ended) m_on_blocking_ended();
  }

  void worker() {
    std::unique_lock lock(m_mutex);
    while (true) {
      if (m_jobs.empty()) {
        m_growth.idle_begins();
        const bool woke =
            m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return !m_jobs.empty() || m_finished; });
        m_growth.idle_ends();
        if (!woke || m_jobs.empty()) {
          m_growth.thread_ends();
          return;
        }
      }
      Queued queued = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      {
        const CancellationScope cancellation(
            queued.on_quit == OnQuit::Block ? m_overdue.get_token() : m_cancel.get_token(), shared_from_this());
        t_running = queued.on_quit == OnQuit::Block ? this : nullptr;
        queued.job();
        queued.job = BackgroundJob();
        t_running = nullptr;
      }
      // Counted off once its captures are gone: whoever waits in
      // finish_shutdown may free what the job used once it sees the count drop.
      if (queued.on_quit == OnQuit::Block) blocking_ended();
      lock.lock();
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_ended;
  std::deque<Queued> m_jobs;
  ThreadGrowth m_growth;
  std::function<void()> m_on_blocking_ended;
  std::size_t m_blocking = 0;  // Block jobs queued or running, and the holds of other jobs
  bool m_quitting = false;
  bool m_finished = false;
  // The cancellation of the Cancel jobs, fired when quitting begins, and of
  // the Block jobs and held work, fired when the end stops waiting for them.
  std::stop_source m_cancel;
  std::stop_source m_overdue;

  static thread_local const GrowingPool* t_running;  // the pool whose Block job this thread runs
};

thread_local const GrowingPool* GrowingPool::t_running = nullptr;

}  // namespace

std::shared_ptr<BackgroundPool> make_background_pool(ThreadGrowth::Starter starter,
                                                     std::function<void()> on_blocking_ended) {
  return std::make_shared<GrowingPool>(std::move(starter), std::move(on_blocking_ended));
}

}  // namespace quillset::gui::detail
