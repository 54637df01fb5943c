/*
 * Runs windows for a GtkApplication. Each WindowState is owned in m_windows, and a GTK "destroy"
 * signal routes back to window_destroyed. That method drops the state later, through the core's
 * poster, and then runs the closed handlers unless quitting. Entity notifications and restyles fan
 * out to the windows, and appearance changes reach them through the monitor callback.
 */
#include "gtk_window_system.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_settings.h"
#include "browser_launch.h"
#include "quillset/gui/detail/gtk_host.h"
#include "quillset/gui/view.h"
#include "quillset/logging/log.h"

namespace quillset::gui::detail {
namespace {

constexpr std::string_view kWindowTarget = "gui::window";

struct DestroyLink {
  GtkWindowSystem* system;
  WindowState* state;
};

}  // namespace

GtkWindowSystem::GtkWindowSystem(AppCore& core, GtkApplication* application)
    : m_core(core), m_application(GTK_APPLICATION(g_object_ref(application))) {
  m_appearance = make_appearance_monitor([this] {
    for (auto& window : m_windows) {
      window->appearance_changed();
    }
  });
}

GtkWindowSystem::~GtkWindowSystem() {
  // Windows go before the monitor and the application reference they may still use.
  close_all();
  m_appearance.reset();
  g_object_unref(m_application);
}

quillset::Result<WindowHandle, WindowError> GtkWindowSystem::open(const WindowOptions& options, BuildRootView build) {
  // Only a debug note: the registered identity wins over a per-window id.
  if (!options.app_id.empty() && !m_core.settings().identity_id.empty() && options.app_id != m_core.settings().identity_id) {
    QLOG_DEBUG(kWindowTarget, "Window application id differs from the application identity; GTK uses the identity",
               field("operation", "window_open"), field("app_id", options.app_id));
  }
  // Ids count up from 1 and are not reused while this system lives.
  auto owned = std::make_unique<WindowState>(*this, m_core, ++m_last_window_id, options);
  WindowState& state = *owned;
  m_windows.push_back(std::move(owned));
  // The DestroyLink is deleted by the closure's destroy notify when the handler is disconnected or
  // the window finalized.
  g_signal_connect_data(state.gtk_window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto* link = static_cast<DestroyLink*>(data);
                          link->system->window_destroyed(*link->state);
                        }),
                        new DestroyLink{this, &state},
                        [](gpointer data, GClosure*) { delete static_cast<DestroyLink*>(data); },
                        G_CONNECT_DEFAULT);

  // Build runs after the state is in m_windows, so the new window is already listed while the root
  // view is built.
  AnyView root = build(state.window(), m_core.context());
  state.set_root(std::move(root));
  // The first frame shows the first render.
  state.render_now();
  gtk_window_present(state.gtk_window());
  return WindowHandle(state.id());
}

void GtkWindowSystem::window_destroyed(WindowState& state) {
  auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& w) { return w.get() == &state; });
  // States not in the list are ignored, as after close_all has moved all of them out.
  if (it == m_windows.end()) {
    return;
  }
  state.detach_from_gtk();
  // Leave GTK's destroy emission before the state (and the root view it
  // holds) goes, then tell the handlers.
  std::shared_ptr<WindowState> doomed(std::move(*it));
  m_windows.erase(it);
  m_core.poster().post([doomed](AppCore& core) mutable {
    doomed.reset();
    // Nothing runs when the window system is gone or quitting; the state is still released first.
    if (!core.windows() || core.windows()->is_quitting()) {
      return;
    }
    core.run_window_closed_handlers();
  });
}

std::vector<WindowHandle> GtkWindowSystem::list() const {
  std::vector<WindowHandle> handles;
  for (const auto& window : m_windows) {
    if (!window->is_closed()) {
      handles.emplace_back(window->id());
    }
  }
  return handles;
}

Window* GtkWindowSystem::find(std::uint64_t id) {
  for (auto& window : m_windows) {
    // Closed windows are hidden from lookups even while their state is still held.
    if (window->id() == id && !window->is_closed()) {
      return &window->window();
    }
  }
  return nullptr;
}

void GtkWindowSystem::quit() {
  // Set before asking GTK to quit so posted destroy work skips the closed handlers.
  m_quitting = true;
  g_application_quit(G_APPLICATION(m_application));
}

void GtkWindowSystem::activate(Activation) {
  // GTK has no "ignore other applications" switch: presenting the window is
  // the whole request, and the window manager decides whether it comes up.
  GList* windows = gtk_application_get_windows(m_application);
  if (windows != nullptr) {
    // Presents the first window in GTK's list; with no windows this does nothing.
    gtk_window_present(GTK_WINDOW(windows->data));
  }
}

void GtkWindowSystem::entity_notified(EntityId id) {
  for (auto& window : m_windows) {
    if (window->rendered(id)) {
      // Deferred render, so several notifications for one window in a row can share a render;
      // restyle_all below renders at once.
      window->schedule_render();
    }
  }
}

void GtkWindowSystem::restyle_all() {
  for (auto& window : m_windows) {
    window->render_now();
  }
}

void GtkWindowSystem::open_url(std::string_view url) { open_in_default_browser(url); }

void GtkWindowSystem::identity_changed(const AppIdentity& identity) {
  // GTK names windows to the desktop (X11 WM_CLASS, Wayland app_id) after the
  // program name; the application id cannot change once registered.
  if (!identity.id.empty()) {
    g_set_prgname(identity.id.c_str());
    gtk_window_set_default_icon_name(identity.id.c_str());
  }
  if (!identity.name.empty() && g_strcmp0(g_get_application_name(), identity.name.c_str()) != 0) {
    g_set_application_name(identity.name.c_str());
  }
}

void GtkWindowSystem::close_all() {
  m_quitting = true;
  // m_windows is empty while the states die, so destroy signals they raise find nothing in
  // window_destroyed.
  auto windows = std::move(m_windows);
  windows.clear();
}

}  // namespace quillset::gui::detail

namespace quillset::gui::detail {

void set_core_assets(AppCore& core, std::shared_ptr<const AssetSource> assets) {
  core.settings().assets = std::move(assets);
}

void attach_gtk_window_system(AppCore& core, GtkApplication* application) {
  core.set_window_system(std::make_unique<GtkWindowSystem>(core, application));
}

GtkWindow* gtk_window_of(const Window& window) { return WindowAccess::state(window).gtk_window(); }

}  // namespace quillset::gui::detail
