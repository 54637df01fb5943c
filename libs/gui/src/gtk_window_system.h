#pragma once
// The window system of an application with a display: GtkApplication, its
// windows, the desktop's appearance, URL opening.

#include <memory>
#include <vector>

#include <gtk/gtk.h>

#include "appearance_monitor.h"
#include "window_state.h"

namespace quillset::gui::detail {

class GtkWindowSystem final : public WindowSystem {
 public:
  GtkWindowSystem(AppCore& core, GtkApplication* application);
  ~GtkWindowSystem() override;

  quillset::Result<WindowHandle, WindowError> open(const WindowOptions& options, BuildRootView build) override;
  std::vector<WindowHandle> list() const override;
  Window* find(std::uint64_t id) override;
  bool is_quitting() const override { return m_quitting; }
  void quit() override;
  void activate(Activation activation) override;
  void entity_notified(EntityId id) override;
  void restyle_all() override;
  void open_url(std::string_view url) override;
  void identity_changed(const AppIdentity& identity) override;

  WindowAppearance appearance() const { return m_appearance->appearance(); }
  // Destroys every window without running the closed handlers (the loop has
  // ended).
  void close_all();

  void window_destroyed(WindowState& state);
  GtkApplication* application() const { return m_application; }

 private:
  AppCore& m_core;
  GtkApplication* m_application;
  std::unique_ptr<AppearanceMonitor> m_appearance;
  std::vector<std::unique_ptr<WindowState>> m_windows;
  std::uint64_t m_last_window_id = 0;
  bool m_quitting = false;
};

}  // namespace quillset::gui::detail
