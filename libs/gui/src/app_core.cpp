#include "quillset/gui/detail/app_core.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <glib.h>

#include "app_settings.h"
#include "quillset/gui/action.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/window.h"
#include "quillset/logging/log.h"

namespace quillset::gui::detail {
namespace {

constexpr std::string_view kLogTarget = "gui::app";

// Wakes the UI thread's main context, which may outlive the application: the
// pool's threads can end their work after it has gone.
std::function<void()> main_context_waker(GMainContext* context) {
  std::shared_ptr<GMainContext> held(g_main_context_ref(context), g_main_context_unref);
  return [held] { g_main_context_wakeup(held.get()); };
}

// The root context every UI-thread callback receives.
class RootContext final : public AppContext {
 public:
  explicit RootContext(AppCore& core) : AppContext(core) {}
};

}  // namespace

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
      m_pool(make_background_pool(start_detached_thread, main_context_waker(m_main_context))),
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
  auto kept = std::move(m_kept);
  kept.clear();
  // Work whose loss loses data (a new session being stored) is waited for,
  // for what is left of the end's bound; cancelled work is not, and reaches
  // only what outlives the application.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_blocking_deadline - std::chrono::steady_clock::now());
  if (!m_pool->finish_shutdown(std::max(left, std::chrono::milliseconds(0)))) {
    QLOG_WARN(kLogTarget, "Background work the end waits for was still running at its limit; cancelled it",
              field("operation", "blocking_shutdown"),
              field("limit_ms", static_cast<std::uint64_t>(kBlockingShutdownLimit.count())));
  }
  g_main_context_unref(m_main_context);
}

void AppCore::set_window_system(std::unique_ptr<WindowSystem> windows) { m_windows = std::move(windows); }

quillset::Result<Window*, WindowError> AppCore::find_window(std::uint64_t id) const {
  if (m_windows == nullptr) {
    return quillset::Unexpected(WindowError::NoDisplay);
  }
  if (m_windows->is_quitting()) {
    return quillset::Unexpected(WindowError::Quitting);
  }
  Window* window = m_windows->find(id);
  if (window == nullptr) {
    return quillset::Unexpected(WindowError::Closed);
  }
  return window;
}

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

void AppCore::keep_until_end(std::shared_ptr<EntityCellBase> cell) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  m_kept.push_back(std::move(cell));
}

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
  m_blocking_deadline = std::chrono::steady_clock::now() + kBlockingShutdownLimit;
  // The handlers first: the program stops being the copy that answers new
  // launches before anything else of its end happens. They run once.
  run_handlers(std::exchange(m_quit_handlers, {}));
  m_pool->begin_shutdown();
}

void AppCore::serve_blocking_work() {
  QUILLSET_GUI_ASSERT_UI_THREAD(*this);
  begin_quit();
  // A timeout source ends the last wait at the bound; each Block job or hold
  // that ends wakes the context, and so does each step posted to it.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_blocking_deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || m_pool->blocking_count() == 0) return;
  bool timed_out = false;
  GSource* bound = g_timeout_source_new(static_cast<guint>(left.count()));
  g_source_set_callback(
      bound,
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(bound, m_main_context);
  while (!timed_out && m_pool->blocking_count() > 0) g_main_context_iteration(m_main_context, TRUE);
  g_source_destroy(bound);
  g_source_unref(bound);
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
