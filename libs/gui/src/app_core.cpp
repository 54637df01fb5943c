#include "quillset/gui/detail/app_core.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

#include <glib.h>

#include "app_settings.h"
#include "quillset/base/cancellation.h"
#include "quillset/gui/action.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/window.h"
#include "quillset/logging/log.h"
#include "quillset/logging/thread_name.h"

namespace quillset::gui::detail {
namespace {

constexpr std::string_view kLogTarget = "gui::app";

// The root context every UI-thread callback receives.
class RootContext final : public AppContext {
 public:
  explicit RootContext(AppCore& core) : AppContext(core) {}
};

class GrowingPool final : public BackgroundPool, public std::enable_shared_from_this<GrowingPool> {
 public:
  // Threads are named from inside (the log's thread name too); a waiting
  // job never waits for a limit, so the pool has none of its own.
  explicit GrowingPool(ThreadGrowth::Starter starter)
      : m_growth("gui-background", std::numeric_limits<std::size_t>::max(), std::move(starter)) {}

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
      if (on_quit == OnQuit::Block) --m_blocking;
      lock.unlock();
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

 private:
  struct Queued {
    BackgroundJob job;
    OnQuit on_quit = OnQuit::Cancel;
  };

  void worker() {
    logging::set_current_thread_name("gui-background");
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
        const CancellationScope cancellation(queued.on_quit == OnQuit::Block ? m_overdue.get_token()
                                                                             : m_cancel.get_token());
        t_running = queued.on_quit == OnQuit::Block ? this : nullptr;
        queued.job();
        queued.job = BackgroundJob();
        t_running = nullptr;
      }
      lock.lock();
      if (queued.on_quit == OnQuit::Block) {
        // Counted off under the lock once its captures are gone: whoever
        // waits in finish_shutdown may free what the job used once it sees
        // the count drop.
        --m_blocking;
        m_ended.notify_all();
      }
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_ended;
  std::deque<Queued> m_jobs;
  ThreadGrowth m_growth;
  std::size_t m_blocking = 0;  // Block jobs queued or running
  bool m_quitting = false;
  bool m_finished = false;
  // The cancellation of the Cancel jobs, fired when quitting begins, and of
  // the Block jobs, fired when the end stops waiting for them.
  std::stop_source m_cancel;
  std::stop_source m_overdue;

  static thread_local const GrowingPool* t_running;  // the pool whose Block job this thread runs
};

thread_local const GrowingPool* GrowingPool::t_running = nullptr;

struct PostedJob {
  std::weak_ptr<AppCore> core;
  UiJob job;
};

gboolean run_posted_job(gpointer data) {
  auto* posted = static_cast<PostedJob*>(data);
  if (auto core = posted->core.lock()) {
    core->run_ui_job(posted->job);
  }
  return G_SOURCE_REMOVE;
}

void free_posted_job(gpointer data) { delete static_cast<PostedJob*>(data); }

}  // namespace

std::shared_ptr<BackgroundPool> make_background_pool(ThreadGrowth::Starter starter) {
  return std::make_shared<GrowingPool>(std::move(starter));
}

// --- UiPoster ----------------------------------------------------------------

UiPoster::UiPoster(GMainContext* context, std::weak_ptr<AppCore> core)
    : m_context(g_main_context_ref(context)), m_core(std::move(core)) {}
UiPoster::UiPoster(const UiPoster& other) : m_context(g_main_context_ref(other.m_context)), m_core(other.m_core) {}
UiPoster::~UiPoster() { g_main_context_unref(m_context); }

void UiPoster::post(UiJob job) const {
  // An idle source attached to the UI context, even from the UI thread
  // itself: posted work never runs inside the code that posts it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted_job, new PostedJob{m_core, std::move(job)}, free_posted_job);
  g_source_attach(source, m_context);
  g_source_unref(source);
}

// --- entity cells ------------------------------------------------------------

EntityCellBase::~EntityCellBase() {
  if (auto app = core.lock()) {
    app->entity_released(id);
  }
}

UpdateScope::UpdateScope(AppCore& core, EntityCellBase& cell) : m_core(core), m_cell(cell) {
  QUILLSET_GUI_ASSERT_UI_THREAD(core);
  QUILLSET_DEBUG_CHECK(!cell.leased, "entity updated while it is already being updated");
  m_cell.leased = true;
  m_core.begin_update();
}

UpdateScope::~UpdateScope() {
  m_cell.leased = false;
  m_core.end_update();
}

// --- AppCore -----------------------------------------------------------------

AppCore::AppCore(GMainContext* context)
    : m_ui_thread(std::this_thread::get_id()),
      m_main_context(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
      m_pool(make_background_pool()),
      m_context(std::make_unique<RootContext>(*this)),
      m_settings(std::make_unique<AppSettings>()) {
  m_settings->assets = empty_asset_source();
  m_settings->actions = registered_actions();
}

AppCore::~AppCore() {
  // Nothing that can be cancelled runs on into the teardown below.
  begin_quit();
  // Observers and handlers may hold the last handles of entities whose
  // destructors call back here; the weak pointers they use are already
  // expired, so clearing is safe in any order.
  m_windows.reset();
  auto observers = std::move(m_observers);
  observers.clear();
  auto handlers = std::move(m_window_closed);
  handlers.clear();
  auto quit_handlers = std::move(m_quit_handlers);
  quit_handlers.clear();
  // Work whose loss loses data (a new session being stored) is waited for;
  // cancelled work is not, and reaches only what outlives the application.
  if (!m_pool->finish_shutdown(kBlockingShutdownLimit)) {
    QLOG_WARN(kLogTarget, "Background work the end waits for was still running at its limit; cancelled it",
              field("operation", "blocking_shutdown"),
              field("limit_ms", static_cast<std::uint64_t>(kBlockingShutdownLimit.count())));
  }
  g_main_context_unref(m_main_context);
}

void AppCore::set_window_system(std::unique_ptr<WindowSystem> windows) { m_windows = std::move(windows); }

void AppCore::end_update() {
  QUILLSET_DEBUG_CHECK(m_update_depth > 0, "an update ended that never began");
  if (--m_update_depth == 0) {
    flush_effects();
  }
}

void AppCore::notify(EntityId id) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  if (m_pending_set.insert(id).second) {
    m_pending_notifications.push_back(id);
  }
  if (m_update_depth == 0) {
    flush_effects();
  }
}

void AppCore::flush_effects() {
  if (m_flushing) {
    return;
  }
  m_flushing = true;
  while (!m_pending_notifications.empty()) {
    const EntityId id = m_pending_notifications.front();
    m_pending_notifications.pop_front();
    m_pending_set.erase(id);

    // A copy: observers may subscribe or unsubscribe while they run.
    std::vector<std::shared_ptr<ObserverRecord>> observers;
    if (auto it = m_observers.find(id); it != m_observers.end()) {
      observers = it->second;
    }
    for (const auto& record : observers) {
      if (!record->active) {
        continue;
      }
      ObserverOutcome outcome = ObserverOutcome::Keep;
      ++m_update_depth;
      guarded(*this, [&] { outcome = record->callback(context()); });
      --m_update_depth;
      if (outcome == ObserverOutcome::Unsubscribe) {
        remove_observer(record);
      }
    }
    if (m_windows) {
      ++m_update_depth;
      guarded(*this, [&] { m_windows->entity_notified(id); });
      --m_update_depth;
    }
  }
  m_flushing = false;
}

std::shared_ptr<ObserverRecord> AppCore::add_observer(EntityId observed,
                                                      std::function<ObserverOutcome(AppContext&)> callback) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  auto record = std::make_shared<ObserverRecord>(ObserverRecord{observed, std::move(callback), true});
  m_observers[observed].push_back(record);
  return record;
}

void AppCore::remove_observer(const std::shared_ptr<ObserverRecord>& record) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  if (!record->active) {
    return;
  }
  record->active = false;
  auto it = m_observers.find(record->observed);
  if (it == m_observers.end()) {
    return;
  }
  std::erase(it->second, record);
  if (it->second.empty()) {
    m_observers.erase(it);
  }
  // The callback's captures (handles of other entities) go now, not when the
  // last copy of the record does.
  auto callback = std::move(record->callback);
}

void AppCore::entity_released(EntityId id) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  m_pending_set.erase(id);
  std::erase(m_pending_notifications, id);
  auto it = m_observers.find(id);
  if (it == m_observers.end()) {
    return;
  }
  auto records = std::move(it->second);
  m_observers.erase(it);
  for (auto& record : records) {
    record->active = false;
  }
  records.clear();
}

std::size_t AppCore::observer_count(EntityId observed) const {
  auto it = m_observers.find(observed);
  return it == m_observers.end() ? 0 : it->second.size();
}

namespace {

std::shared_ptr<HandlerRecord> add_handler(std::vector<std::shared_ptr<HandlerRecord>>& handlers,
                                           std::function<void(AppContext&)> callback) {
  auto record = std::make_shared<HandlerRecord>(HandlerRecord{std::move(callback), true});
  handlers.push_back(record);
  return record;
}

}  // namespace

std::shared_ptr<HandlerRecord> AppCore::add_window_closed_handler(std::function<void(AppContext&)> callback) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  return add_handler(m_window_closed, std::move(callback));
}

std::shared_ptr<HandlerRecord> AppCore::add_quit_handler(std::function<void(AppContext&)> callback) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  return add_handler(m_quit_handlers, std::move(callback));
}

void AppCore::run_handlers(const std::vector<std::shared_ptr<HandlerRecord>>& handlers) {
  // A copy: a handler may add or end handlers while it runs.
  const auto running = handlers;
  for (const auto& handler : running) {
    if (!handler->active) continue;
    ++m_update_depth;
    guarded(*this, [&] { handler->callback(context()); });
    end_update();
  }
}

void AppCore::run_window_closed_handlers() { run_handlers(m_window_closed); }

void AppCore::begin_quit() {
  if (m_quit_begun) return;
  m_quit_begun = true;
  // The handlers first: the program stops being the copy that answers new
  // launches before anything else of its end happens. They run once.
  run_handlers(std::exchange(m_quit_handlers, {}));
  m_pool->begin_shutdown();
}

void AppCore::run_ui_job(UiJob& job) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  ++m_update_depth;
  guarded(*this, [&] { job(*this); });
  end_update();
}

void AppCore::report_failure(std::exception_ptr failure) {
  QLOG_ERROR(kLogTarget, "A callback of the application failed; stopping the event loop",
             field("operation", "callback_failure"));
  if (!m_failure) {
    m_failure = failure;
  }
  if (m_on_failure) {
    m_on_failure();
  }
}

}  // namespace quillset::gui::detail

namespace quillset::gui {

using detail::AppCore;

void AppContext::set_identity(const AppIdentity& identity) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  m_core->settings().identity_id = identity.id;
  m_core->settings().identity_name = identity.name;
  if (auto* windows = m_core->windows()) {
    windows->identity_changed(identity);
  }
}

AppIdentity AppContext::identity() const {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  return {m_core->settings().identity_id, m_core->settings().identity_name};
}

void AppContext::activate(Activation activation) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  if (auto* windows = m_core->windows()) {
    windows->activate(activation);
  }
}

void AppContext::quit() {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  m_core->begin_quit();
  if (auto* windows = m_core->windows()) {
    windows->quit();
  }
}

void AppContext::open_url(std::string_view url) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  if (auto* windows = m_core->windows()) {
    windows->open_url(url);
  }
}

const AssetSource& AppContext::assets() const {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  return *m_core->settings().assets;
}

void AppContext::set_asset_source(std::shared_ptr<const AssetSource> assets) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  m_core->settings().assets = assets ? std::move(assets) : empty_asset_source();
}

std::vector<const ActionRegistration*> AppContext::actions() const { return m_core->settings().actions; }

quillset::Result<WindowHandle, WindowError> AppContext::open_window(const WindowOptions& options,
                                                                    BuildRootView build) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  auto* windows = m_core->windows();
  if (windows == nullptr) {
    return quillset::Unexpected(WindowError::NoDisplay);
  }
  if (windows->is_quitting()) {
    return quillset::Unexpected(WindowError::Quitting);
  }
  return windows->open(options, std::move(build));
}

std::vector<WindowHandle> AppContext::windows() const {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  auto* windows = m_core->windows();
  return windows ? windows->list() : std::vector<WindowHandle>{};
}

Subscription AppContext::on_window_closed(std::function<void(AppContext& cx)> handler) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  auto record = m_core->add_window_closed_handler(std::move(handler));
  return Subscription([record] {
    record->active = false;
    record->callback = nullptr;
  });
}

Subscription AppContext::on_quit(std::function<void(AppContext& cx)> handler) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  auto record = m_core->add_quit_handler(std::move(handler));
  return Subscription([record] {
    record->active = false;
    record->callback = nullptr;
  });
}

FocusHandle AppContext::focus_handle() {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  return FocusHandle(++m_core->settings().last_focus_id);
}

void AppContext::set_color_resolver(ColorResolver resolver) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  m_core->settings().color_resolver = std::move(resolver);
}

std::optional<Rgba> AppContext::resolve_color(std::string_view key) const {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  if (!m_core->settings().color_resolver) {
    return std::nullopt;
  }
  return m_core->settings().color_resolver(key);
}

void AppContext::set_rem_size(float pixels) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  m_core->settings().rem_size = pixels;
}
float AppContext::rem_size() const {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  return m_core->settings().rem_size;
}

void AppContext::set_stylesheet_hook(StylesheetHook hook) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  m_core->settings().stylesheet_hook = std::move(hook);
}

void AppContext::restyle_all_windows() {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  if (auto* windows = m_core->windows()) {
    windows->restyle_all();
  }
}

}  // namespace quillset::gui
