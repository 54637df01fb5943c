/*
 * Runs GUI tests against a real X display. The constructor starts or reuses the process's Xvfb
 * server, initialises GTK on it, builds an AppCore on the default GLib main context, registers a
 * GtkApplication and attaches the GTK window system to the core. If any step fails, it records a
 * message in m_error and skips the remaining steps, so m_ok is set only when every step succeeds.
 * Tests then drive the shared main loop through run_until, which delegates to pump_until, and
 * through wait_until_drawn. The destructor detaches the window system, drains pending events and
 * drops the core before it releases the application.
 */
#include "quillset/gui/testing/display_app.h"

#include "quillset/gui/detail/app_core.h"
#include "quillset/gui/detail/gtk_host.h"
#include "quillset/gui/testing/headless_app.h"
#include "quillset/gui/testing/xvfb_display.h"

namespace quillset::gui::testing {

// Either pointer stays null when the constructor returns early, and the destructor checks each one
// separately.
struct DisplayApp::Impl {
  std::shared_ptr<detail::AppCore> core;
  GtkApplication* application = nullptr;
};

DisplayApp::DisplayApp(std::shared_ptr<const AssetSource> assets) : m_impl(std::make_unique<Impl>()) {
  // An empty name means the server did not start; the name is computed once per process, so the
  // second call below returns it again without starting another server.
  if (ensure_xvfb_display().empty()) {
    m_error = "no X server: " + xvfb_display_error();
    return;
  }
  if (!gtk_init_check()) {
    m_error = "GTK could not open the X display " + ensure_xvfb_display();
    return;
  }
  // The core uses the default context, which is the same one that run_pending and pump_until
  // iterate through their nullptr context.
  m_impl->core = std::make_shared<detail::AppCore>(g_main_context_default());
  if (assets) {
    detail::set_core_assets(*m_impl->core, std::move(assets));
  }
  // An id of its own for each application of the process: a registered
  // application stays exported on the session bus under its id's path until
  // it is finalised, and the next case's application must not collide.
  static int created = 0;
  const std::string id = "org.quillset.testing.DisplayApp" + std::to_string(++created);
  m_impl->application = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(m_impl->application), nullptr, &error)) {
    m_error = std::string("the GTK application could not register: ") + (error ? error->message : "no reason given");
    g_clear_error(&error);
    return;
  }
  detail::attach_gtk_window_system(*m_impl->core, m_impl->application);
  m_ok = true;
}

// The window system is detached first, and run_pending then lets the main loop handle whatever
// that queued while the core still exists; the application is released last.
DisplayApp::~DisplayApp() {
  if (m_impl->core) {
    m_impl->core->set_window_system(nullptr);
    run_pending();
    m_impl->core.reset();
  }
  if (m_impl->application) {
    g_object_unref(m_impl->application);
  }
}

// This dereferences the core, which is null when construction stopped before creating it, so
// callers must check ok() first.
AppContext& DisplayApp::cx() { return m_impl->core->context(); }

bool DisplayApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return pump_until(done, timeout);
}

// Both waits share one deadline through left(). For example, with a 1000 ms timeout and mapping
// taking 300 ms, the paint wait gets about 700 ms.
bool DisplayApp::wait_until_drawn(GtkWindow* window, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  GtkWidget* widget = GTK_WIDGET(window);
  // Returns false if the window is not mapped with a nonzero width before the deadline.
  if (!run_until([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }, left())) {
    return false;
  }
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (clock == nullptr) {
    return false;
  }
  // The after-paint handler counts frames into a local, so it is disconnected before returning
  // whether or not a frame came.
  int painted = 0;
  const gulong handler = g_signal_connect_swapped(
      clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
  // Nothing may be pending: ask for a frame, so one is drawn after whatever
  // the caller has just changed, and wait for its end.
  gtk_widget_queue_draw(widget);
  const bool drawn = run_until([&] { return painted > 0; }, left());
  g_signal_handler_disconnect(clock, handler);
  return drawn;
}

// Non-blocking iterations repeat until one dispatches nothing, so this returns once no source is
// ready.
void DisplayApp::run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// windows() is null when no window system is attached, and then no window is found.
Window* DisplayApp::window(const WindowHandle& handle) {
  auto* windows = m_impl->core->windows();
  return windows ? windows->find(handle.id()) : nullptr;
}

GtkWindow* DisplayApp::gtk_window(const WindowHandle& handle) {
  Window* w = window(handle);
  return w ? detail::gtk_window_of(*w) : nullptr;
}

// Depth-first, pre-order search by widget name: it returns the first match, and null for a null
// root or when nothing matches.
GtkWidget* find_widget(GtkWidget* root, std::string_view id) {
  if (root == nullptr) {
    return nullptr;
  }
  if (const char* name = gtk_widget_get_name(root); name != nullptr && id == name) {
    return root;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = find_widget(child, id)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace quillset::gui::testing
