/*
 * Implements the application context's calls, each asserted to run on the UI thread, by reading or
 * writing the core's settings or by passing the request to the window system. Without a display
 * there is no window system, so window requests then do nothing, return an empty list or fail with
 * NoDisplay. Handlers for window closing and for quitting are ended through a Subscription that
 * deactivates the core's shared record.
 */
#include "quillset/gui/app_context.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app_settings.h"
#include "quillset/gui/detail/app_core.h"
#include "quillset/gui/window.h"

namespace quillset::gui {

using detail::AppCore;

void AppContext::set_identity(const AppIdentity& identity) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  // The identity is stored even when no window system exists, so identity() returns it whether or
  // not a display is present.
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
  // The core's quit begins before, and regardless of whether, a window system is told.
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
  // A null source is replaced by the empty one, as App's constructor does, so assets() always has
  // a source to dereference.
  m_core->settings().assets = assets ? std::move(assets) : empty_asset_source();
}

// Unlike its neighbours, this call has no UI-thread assertion; it returns a copy of the list held
// in the settings.
std::vector<const ActionRegistration*> AppContext::actions() const { return m_core->settings().actions; }

quillset::Result<WindowHandle, WindowError> AppContext::open_window(const WindowOptions& options,
                                                                    BuildRootView build) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  auto* windows = m_core->windows();
  if (windows == nullptr) {
    return quillset::Unexpected(WindowError::NoDisplay);
  }
  // Once quitting has begun, no new window opens.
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

namespace {

// Ending the subscription lets go of the handler's captures at once.
Subscription ending(std::shared_ptr<detail::HandlerRecord> record) {
  // The core holds the same record, so it is marked inactive here rather than removed.
  return Subscription([record = std::move(record)] {
    record->active = false;
    record->callback = nullptr;
  });
}

}  // namespace

Subscription AppContext::on_window_closed(std::function<void(AppContext& cx)> handler) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  return ending(m_core->add_window_closed_handler(std::move(handler)));
}

Subscription AppContext::on_quit(std::function<void(AppContext& cx)> handler) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  return ending(m_core->add_quit_handler(std::move(handler)));
}

FocusHandle AppContext::focus_handle() {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  // The counter is pre-incremented, so each handle gets the next id after the last one handed out.
  return FocusHandle(++m_core->settings().last_focus_id);
}

void AppContext::set_color_resolver(ColorResolver resolver) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  m_core->settings().color_resolver = std::move(resolver);
}

std::optional<Rgba> AppContext::resolve_color(std::string_view key) const {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  // Without a resolver, every key resolves to nothing.
  if (!m_core->settings().color_resolver) {
    return std::nullopt;
  }
  return m_core->settings().color_resolver(key);
}

void AppContext::set_rem_size(float pixels) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  // Only stores the value; windows are restyled when restyle_all_windows is called.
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
    // Does nothing without a window system.
    windows->restyle_all();
  }
}

}  // namespace quillset::gui
