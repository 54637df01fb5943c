#pragma once
// The GTK side of one window: the toplevel, its content host, the widgets
// materialised from the last render, the window's CSS, focus and appearance
// observers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtk/gtk.h>

#include "quillset/gui/detail/app_core.h"
#include "quillset/gui/element.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"

namespace quillset::gui::detail {

class GtkWindowSystem;

struct AppearanceObserver {
  std::function<void(Window&, AppContext&)> callback;
  bool active = true;
};

class WindowState {
 public:
  WindowState(GtkWindowSystem& system, AppCore& core, std::uint64_t id, const WindowOptions& options);
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  std::uint64_t id() const { return m_id; }
  GtkWindow* gtk_window() const { return m_window; }
  AppCore& core() const { return m_core; }
  GtkWindowSystem& system() const { return m_system; }
  Window& window() { return m_handle; }
  const WindowOptions& options() const { return m_options; }

  void set_root(AnyView root) { m_root = std::move(root); }
  const AnyView* root() const { return m_root ? &*m_root : nullptr; }

  // Renders now (the first frame) or soon (after a notification).
  void render_now();
  void schedule_render();
  bool rendered(EntityId id) const { return m_rendered_views.contains(id); }
  // The window's CSS class for one element's rules (the same for equal rules).
  const std::string& style_class(const std::string& rules);
  // What the reconciler records of the render under way.
  void note_rendered_view(EntityId id) { m_rendered_views.insert(id); }
  void note_focus_widget(std::uint64_t focus_id, GtkWidget* widget) { m_focus_widgets[focus_id] = widget; }

  void focus(const FocusHandle& handle);
  bool is_focused(const FocusHandle& handle) const;

  // Loads the fonts of these text styles once the window has been drawn.
  void preload_fonts(std::vector<Style> text_styles);
  // A length in pixels (a relative length is 0: it needs a parent).
  float length_px(const Length& length) const;

  Subscription observe_appearance(std::function<void(Window&, AppContext&)> observer);
  void appearance_changed();

  // Called once GTK has destroyed the toplevel.
  void detach_from_gtk();
  bool is_closed() const { return m_window == nullptr; }

 private:
  void apply_focus();
  void watch_first_frame();
  void unwatch_first_frame();
  void first_frame_drawn();
  void start_font_preloads();
  void preload_next_font();
  void stop_font_preloads();

  GtkWindowSystem& m_system;
  AppCore& m_core;
  const std::uint64_t m_id;
  WindowOptions m_options;
  Window m_handle;
  GtkWindow* m_window = nullptr;
  GtkWidget* m_host = nullptr;
  GtkCssProvider* m_css = nullptr;
  struct StyleRules {
    std::string rules;
    std::string class_name;
    bool used;  // by the render under way
  };
  std::vector<StyleRules> m_style_rules;
  std::uint64_t m_next_style_class = 0;
  std::string m_loaded_css;
  std::optional<AnyView> m_root;
  std::unordered_set<EntityId> m_rendered_views;
  std::unordered_map<std::uint64_t, GtkWidget*> m_focus_widgets;
  std::optional<FocusHandle> m_pending_focus;
  std::vector<std::shared_ptr<AppearanceObserver>> m_appearance_observers;
  guint m_render_source = 0;
  bool m_rendering = false;
  // Fonts to load in idle time, one an iteration, once the first frame is drawn.
  std::vector<Style> m_font_preloads;
  GdkFrameClock* m_first_frame_clock = nullptr;  // weak, while waiting for the first frame
  gulong m_first_frame_handler = 0;
  bool m_drawn = false;
  guint m_preload_source = 0;
};

}  // namespace quillset::gui::detail
