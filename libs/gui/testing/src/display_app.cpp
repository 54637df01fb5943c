#include "quillset/gui/testing/display_app.h"

#include "../../src/app_settings.h"
#include "../../src/gtk_window_system.h"
#include "quillset/gui/testing/headless_app.h"
#include "quillset/gui/testing/xvfb_display.h"

namespace quillset::gui::testing {

struct DisplayApp::Impl {
  std::shared_ptr<detail::AppCore> core;
  GtkApplication* application = nullptr;
};

DisplayApp::DisplayApp(std::shared_ptr<const AssetSource> assets) : m_impl(std::make_unique<Impl>()) {
  if (ensure_xvfb_display().empty() || !gtk_init_check()) {
    return;
  }
  m_impl->core = std::make_shared<detail::AppCore>(g_main_context_default());
  if (assets) {
    m_impl->core->settings().assets = std::move(assets);
  }
  m_impl->application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  if (!g_application_register(G_APPLICATION(m_impl->application), nullptr, nullptr)) {
    return;
  }
  m_impl->core->set_window_system(
      std::make_unique<detail::GtkWindowSystem>(*m_impl->core, m_impl->application));
  m_ok = true;
}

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

AppContext& DisplayApp::cx() { return m_impl->core->context(); }

bool DisplayApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return pump_until(done, timeout);
}

void DisplayApp::run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Window* DisplayApp::window(const WindowHandle& handle) {
  auto* windows = m_impl->core->windows();
  return windows ? windows->find(handle.id()) : nullptr;
}

GtkWindow* DisplayApp::gtk_window(const WindowHandle& handle) {
  Window* w = window(handle);
  return w ? detail::WindowAccess::state(*w).gtk_window() : nullptr;
}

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
