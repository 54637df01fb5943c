#pragma once
// Plumbing shared by the entity, task and window templates: the per-process
// application state that lives on the UI thread. Nothing outside libs/gui
// (and its test support) names these types.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillset/base/check.h"
#include "quillset/base/move_only_function.h"
#include "quillset/base/result.h"
#include "quillset/base/thread_growth.h"
#include "quillset/gui/subscription.h"
#include "quillset/gui/task.h"

typedef struct _GMainContext GMainContext;

namespace quillset::gui {

class AppContext;
class Window;
enum class WindowError;
using EntityId = std::uint64_t;

namespace detail {

class AppCore;
class WindowSystem;
struct AppSettings;

using UiJob = quillset::MoveOnlyFunction<void(AppCore&)>;
using BackgroundJob = quillset::MoveOnlyFunction<void()>;

// A debug check (quillset/base/check.h): on in the tested builds, so a test
// that touches UI state from another thread stops where it does.
#define QUILLSET_GUI_ASSERT_UI_THREAD(core) \
  QUILLSET_DEBUG_CHECK((core).on_ui_thread(), "UI state touched off the UI thread")

struct EntityCellBase {
  EntityCellBase(EntityId id, std::weak_ptr<AppCore> core) : id(id), core(std::move(core)) {}
  virtual ~EntityCellBase();
  EntityCellBase(const EntityCellBase&) = delete;
  EntityCellBase& operator=(const EntityCellBase&) = delete;

  const EntityId id;
  const std::weak_ptr<AppCore> core;
  bool leased = false;  // true while an update holds the value
};

template <class T>
struct EntityCell final : EntityCellBase {
  using EntityCellBase::EntityCellBase;
  // The value goes before the base: its destructor may still end
  // subscriptions or cancel tasks through the application.
  ~EntityCell() override { value.reset(); }
  std::optional<T> value;
};

struct ObserverRecord {
  EntityId observed;
  std::function<ObserverOutcome(AppContext&)> callback;
  bool active = true;
};

// A window-closed or quit handler; its subscription clears it.
struct HandlerRecord {
  std::function<void(AppContext&)> callback;
  bool active = true;
};

// Thread-safe hand-over of jobs to the UI thread. Jobs never run
// synchronously, and a job posted after the application is gone is dropped.
class UiPoster {
 public:
  UiPoster(GMainContext* context, std::weak_ptr<AppCore> core);
  UiPoster(const UiPoster& other);
  UiPoster& operator=(const UiPoster&) = delete;
  ~UiPoster();
  void post(UiJob job) const;

 private:
  GMainContext* m_context;
  std::weak_ptr<AppCore> m_core;
};

// Threads for blocking work. The pool grows whenever every thread is busy, so
// jobs that block for minutes never keep a new job waiting; idle threads end
// after a while. Each job runs with the cancellation of its kind (OnQuit) as
// its thread's current cancellation, and with the pool as the runner a Cancel
// job asks to hold the end once it has passed the point where its loss would
// lose data (quillset/base/cancellation.h): it is then waited for as a Block
// job is, and so is whatever the hold travels with.
class BackgroundPool {
 public:
  virtual ~BackgroundPool() = default;
  virtual void submit(BackgroundJob job, OnQuit on_quit = OnQuit::Cancel) = 0;
  virtual std::size_t thread_count() const = 0;
  // Block jobs queued or running, and holds not yet released.
  virtual std::size_t blocking_count() const = 0;
  // Quitting begins: the Cancel jobs not yet started are dropped, and so is
  // every one submitted later; the running ones' cancellation fires, on this
  // thread. Block jobs go on. Dropped jobs release their captures here.
  virtual void begin_shutdown() = 0;
  // Waits up to `limit` for the Block jobs, queued or running, to end; fires
  // the cancellation of those still running past it, and drops every job
  // from then on. Never waits for a Cancel job. True when no Block job was
  // left (the calling thread's own job, if it runs one, does not count).
  virtual bool finish_shutdown(std::chrono::milliseconds limit) = 0;
};

// How long the application's end waits for Block work still running; past
// it the work is cancelled and left to the process's end.
inline constexpr std::chrono::milliseconds kBlockingShutdownLimit{5'000};
// `starter` starts the pool's threads; tests hand it one that fails.
// `on_blocking_ended` is called, on whichever thread, each time a Block job
// or a hold ends, so that a thread waiting for them can look again.
std::shared_ptr<BackgroundPool> make_background_pool(ThreadGrowth::Starter starter = start_detached_thread,
                                                     std::function<void()> on_blocking_ended = nullptr);

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  explicit AppCore(GMainContext* context);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  AppContext& context() { return *m_context; }
  bool on_ui_thread() const { return std::this_thread::get_id() == m_ui_thread; }
  UiPoster poster() { return UiPoster(m_main_context, weak_from_this()); }
  BackgroundPool& pool() { return *m_pool; }

  // Background jobs whose reply has not yet been handled (or dropped) on the
  // UI thread; detached jobs do not count. Tests wait for zero to know that
  // every result that could still reach an entity has done so.
  void background_reply_expected() { m_replies_outstanding.fetch_add(1, std::memory_order_relaxed); }
  void background_reply_settled() { m_replies_outstanding.fetch_sub(1, std::memory_order_acq_rel); }
  std::size_t background_replies_outstanding() const { return m_replies_outstanding.load(std::memory_order_acquire); }

  EntityId next_entity_id() { return ++m_last_entity_id; }

  // Updates nest; effects queued during them run when the outermost ends.
  void begin_update() { ++m_update_depth; }
  void end_update();
  void notify(EntityId id);
  std::shared_ptr<ObserverRecord> add_observer(EntityId observed, std::function<ObserverOutcome(AppContext&)> callback);
  void remove_observer(const std::shared_ptr<ObserverRecord>& record);
  void entity_released(EntityId id);
  std::size_t observer_count(EntityId observed) const;

  void keep_until_end(std::shared_ptr<EntityCellBase> cell);

  std::shared_ptr<HandlerRecord> add_window_closed_handler(std::function<void(AppContext&)> callback);
  void run_window_closed_handlers();

  // Quitting begins, once however often it is asked for (the last window
  // closed, a quit signal, a failure): the quit handlers run, then the
  // background work that can be cancelled is. The event loop's end is the
  // caller's.
  void begin_quit();
  std::shared_ptr<HandlerRecord> add_quit_handler(std::function<void(AppContext&)> callback);
  // Once the event loop has ended: quitting begins, if it has not, and the
  // UI thread goes on serving the steps of work the end waits for (a new
  // session handed from the sign-in to its keyring write) until no such
  // work is left or the end's bound, counted from when quitting began, has
  // passed. The entities are still there for those steps.
  void serve_blocking_work();

  // Runs a job posted to the UI thread, inside an update so that its effects
  // flush when it returns.
  void run_ui_job(UiJob& job);

  // A failure that escaped a callback: kept for App::run to rethrow once the
  // loop has stopped (the first one wins).
  void report_failure(std::exception_ptr failure);
  std::exception_ptr take_failure() { return std::exchange(m_failure, nullptr); }
  bool has_failure() const { return m_failure != nullptr; }
  void set_failure_handler(std::function<void()> handler) { m_on_failure = std::move(handler); }

  WindowSystem* windows() const { return m_windows.get(); }
  void set_window_system(std::unique_ptr<WindowSystem> windows);
  // The open window `id`, or why there is none: the application has no
  // display, is quitting, or the window is closed.
  quillset::Result<Window*, WindowError> find_window(std::uint64_t id) const;

  // Application-wide settings the context exposes; defined with the layer's
  // sources.
  AppSettings& settings() { return *m_settings; }
  const AppSettings& settings() const { return *m_settings; }

 private:
  void flush_effects();
  void run_handlers(const std::vector<std::shared_ptr<HandlerRecord>>& handlers);

  std::thread::id m_ui_thread;
  GMainContext* m_main_context;
  std::shared_ptr<BackgroundPool> m_pool;
  std::atomic<std::size_t> m_replies_outstanding{0};
  std::unique_ptr<AppContext> m_context;
  EntityId m_last_entity_id = 0;
  int m_update_depth = 0;
  bool m_flushing = false;
  std::deque<EntityId> m_pending_notifications;
  std::unordered_set<EntityId> m_pending_set;
  std::unordered_map<EntityId, std::vector<std::shared_ptr<ObserverRecord>>> m_observers;
  std::vector<std::shared_ptr<HandlerRecord>> m_window_closed;
  std::vector<std::shared_ptr<HandlerRecord>> m_quit_handlers;
  std::vector<std::shared_ptr<EntityCellBase>> m_kept;
  bool m_quit_begun = false;
  // When the end stops waiting for Block work; set when quitting begins.
  std::chrono::steady_clock::time_point m_blocking_deadline;
  std::exception_ptr m_failure;
  std::function<void()> m_on_failure;
  std::unique_ptr<WindowSystem> m_windows;
  std::unique_ptr<AppSettings> m_settings;
};

// Holds an entity's value for the duration of one update.
class UpdateScope {
 public:
  UpdateScope(AppCore& core, EntityCellBase& cell);
  ~UpdateScope();
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  AppCore& m_core;
  EntityCellBase& m_cell;
};

// Invokes a callback that came from outside the layer; a failure it throws is
// reported instead of unwinding through GLib's C frames.
template <class F>
void guarded(AppCore& core, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
    core.report_failure(std::current_exception());
  }
}

}  // namespace detail
}  // namespace quillset::gui
