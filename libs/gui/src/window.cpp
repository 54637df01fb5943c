/*
 * Builds and drives the GTK toplevel behind one window. The constructor creates and configures the
 * GtkWindow, a column flex host and a CSS provider for the window, and render_now rebuilds the
 * content by reconciling the root view's element into that host, regenerating the window's
 * stylesheet and applying any pending focus. Renders are coalesced through one high-idle source.
 * Font preloading waits for the first frame's after-paint, then loads one style per low-priority
 * idle iteration. Appearance observers are shared records that a Subscription disables, and the
 * Window methods that touch the toplevel do nothing, or return defaults, once gtk_window() is
 * null.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app_settings.h"
#include "flex_layout.h"
#include "gtk_window_system.h"
#include "materialiser.h"
#include "window_state.h"
#include "x11_placement.h"

namespace quillset::gui::detail {

// m_handle is built from *this, so the Window facade points back at this state; that handle is
// what appearance observers receive.
WindowState::WindowState(GtkWindowSystem& system, AppCore& core, std::uint64_t id, const WindowOptions& options)
    : m_system(system), m_core(core), m_id(id), m_options(options), m_handle(*this) {
  m_window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_application(m_window, system.application());
  gtk_window_set_title(m_window, options.title.c_str());
  // Sizes in the options are floats and are truncated to int here.
  gtk_window_set_default_size(m_window, static_cast<int>(options.default_size.width),
                              static_cast<int>(options.default_size.height));
  if (options.minimum_size) {
    // A toplevel's size request is its minimum size.
    gtk_widget_set_size_request(GTK_WIDGET(m_window), static_cast<int>(options.minimum_size->width),
                                static_cast<int>(options.minimum_size->height));
  }
  if (options.decorations == WindowDecorations::Client) {
    // A titlebar widget switches GTK to client-side decorations; hidden, it
    // leaves the frame (shadow, resize edges) and lets the view draw the bar.
    GtkWidget* titlebar = gtk_label_new(nullptr);
    gtk_widget_set_visible(titlebar, FALSE);
    gtk_window_set_titlebar(m_window, titlebar);
  }
  if (options.origin) {
    place_at_origin_when_realized(m_window, *options.origin);
  }
  // The class qs-w<id> scopes this window's rules on a display-wide provider; for id 3 it is
  // "qs-w3", which render_now's "window.qs-w3.quillset-transparent" rule matches.
  gtk_widget_add_css_class(GTK_WIDGET(m_window), fmt::format("qs-w{}", id).c_str());
  if (options.background == WindowBackground::Transparent) {
    gtk_widget_add_css_class(GTK_WIDGET(m_window), "quillset-transparent");
  }
  // The host is a column flex box, and reconcile_children refills it on every render.
  m_host = flex_box_new(GTK_ACCESSIBLE_ROLE_GENERIC);
  LayoutBox host;
  host.column = true;
  set_layout_box(m_host, host);
  gtk_window_set_child(m_window, m_host);
  // A title bar shows maximise or restore by the window's state.
  g_signal_connect_swapped(m_window, "notify::maximized",
                           G_CALLBACK(+[](WindowState* self) { self->schedule_render(); }), this);
  // On map, styles queued before the window was shown start the wait for the first frame, whose
  // after-paint lets preloading begin.
  g_signal_connect_swapped(m_window, "map", G_CALLBACK(+[](WindowState* self) {
                             if (!self->m_font_preloads.empty()) self->watch_first_frame();
                           }),
                           this);

  // The provider is added to the whole display, not the window, which is why the destructor must
  // remove it from the display again.
  m_css = gtk_css_provider_new();
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(m_window)),
                                             GTK_STYLE_PROVIDER(m_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

WindowState::~WindowState() {
  // The pending idle render and the preload source both hold a raw this, so they must go before
  // the object does.
  if (m_render_source != 0) {
    g_source_remove(m_render_source);
  }
  stop_font_preloads();
  if (m_css != nullptr) {
    // The default display is used because m_window may already be null after detach_from_gtk.
    if (GdkDisplay* display = gdk_display_get_default()) {
      gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(m_css));
    }
    g_object_unref(m_css);
  }
  if (m_window != nullptr) {
    // m_window is cleared before destroying, so code reached during the destroy sees the window as
    // closed and returns early.
    GtkWindow* window = std::exchange(m_window, nullptr);
    gtk_window_destroy(window);
  }
}

// GTK has already destroyed the toplevel: dropping the pointers stops the destructor destroying it
// again and turns later render and focus calls into no-ops. The focus widgets are dropped because
// they would point at freed widgets.
void WindowState::detach_from_gtk() {
  stop_font_preloads();
  m_window = nullptr;
  m_host = nullptr;
  m_focus_widgets.clear();
}

// Any number of calls before the idle runs yield one render, and none are scheduled once the
// window is closed.
void WindowState::schedule_render() {
  if (m_render_source != 0 || m_window == nullptr) {
    return;
  }
  m_render_source = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WindowState*>(data);
        // The source id is reset before rendering, so a notification during the render can
        // schedule the next one.
        self->m_render_source = 0;
        UiJob job([self](AppCore&) { self->render_now(); });
        self->m_core.run_ui_job(job);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WindowState::render_now() {
  // A render requested while one is under way is dropped, not queued.
  if (m_window == nullptr || !m_root || m_rendering) {
    return;
  }
  m_rendering = true;
  // Done resets m_rendering on every exit, including an exception from view() or the reconciler.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_rendering};

  // The reconciler refills these through note_rendered_view and note_focus_widget, and style_class
  // marks each rule it hands out as used again.
  m_rendered_views.clear();
  m_focus_widgets.clear();
  for (StyleRules& rules : m_style_rules) rules.used = false;
  std::vector<Element> children;
  children.push_back(view(*m_root));
  reconcile_children(*this, m_host, children);

  // Rules a render no longer uses stay in the sheet, so that a state shown
  // again needs no new sheet, until they outnumber the used ones.
  const auto used = static_cast<std::size_t>(
      std::count_if(m_style_rules.begin(), m_style_rules.end(), [](const StyleRules& r) { return r.used; }));
  // With 10 rules used and 90 kept, 90 > 2*10+64 = 84, so the 80 unused rules are erased and 10
  // remain.
  if (m_style_rules.size() > 2 * used + 64) {
    std::erase_if(m_style_rules, [](const StyleRules& r) { return !r.used; });
  }
  std::string css = fmt::format("window.qs-w{}.quillset-transparent {{ background: transparent; }}\n", m_id);
  // The hook is given the settings' colour resolver, or, when none is set, one that resolves every
  // name to no colour.
  if (m_core.settings().stylesheet_hook) {
    css += m_core.settings().stylesheet_hook(m_core.settings().color_resolver ? m_core.settings().color_resolver : ColorResolver(
                                                            [](std::string_view) { return std::optional<Rgba>(); }));
    css += "\n";
  }
  // Each rule set becomes one class selector, such as ".qs-w3-e0 {color: red;}".
  for (const StyleRules& rules : m_style_rules) css += fmt::format(".{} {{{}}}\n", rules.class_name, rules.rules);
  // Loading a sheet restyles every widget on the display, changed or not.
  if (css != m_loaded_css) {
    gtk_css_provider_load_from_data(m_css, css.c_str(), static_cast<gssize>(css.size()));
    m_loaded_css = std::move(css);
  }
  // A focus request made before its widget existed is applied now that this render has recorded
  // the focus widgets.
  apply_focus();
}

// A linear search by rule text, so equal rules share one class. Names come from a counter that
// only grows, so a pruned rule's name is never issued again. The returned reference is valid only
// until a later call adds a rule and the vector grows.
const std::string& WindowState::style_class(const std::string& rules) {
  auto it = std::find_if(m_style_rules.begin(), m_style_rules.end(),
                         [&](const StyleRules& r) { return r.rules == rules; });
  if (it == m_style_rules.end()) {
    m_style_rules.push_back(StyleRules{rules, fmt::format("qs-w{}-e{}", m_id, m_next_style_class++), false});
    it = std::prev(m_style_rules.end());
  }
  it->used = true;
  return it->class_name;
}

float WindowState::length_px(const Length& length) const {
  switch (length.unit) {
    case Length::Unit::Px:
      return length.value;
    case Length::Unit::Rem:
      // For example, 1.5rem with a rem_size of 16 gives 24px.
      return length.value * m_core.settings().rem_size;
    case Length::Unit::Relative:
      return 0;
  }
  // Reached only for a unit value outside the enum.
  return 0;
}

// The toolkit matches a font the first time text asks for it: two threads
// started from the UI thread and a sort of every installed font. Done in idle
// time after the first frame (never before it, which it would delay), it is
// not done in the frame that first shows such text.
void WindowState::preload_fonts(std::vector<Style> text_styles) {
  // Styles are appended, so repeated calls accumulate in the queue.
  for (Style& style : text_styles) m_font_preloads.push_back(std::move(style));
  if (!m_drawn && m_window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(m_window))) {
    // Shown already: the next frame counts as the first.
    watch_first_frame();
    // Queueing a draw makes sure a frame, and therefore its after-paint, actually happens.
    gtk_widget_queue_draw(GTK_WIDGET(m_window));
  }
  // Does nothing before the first frame; after it, starts the idle source unless one is already
  // running.
  start_font_preloads();
}

// The frame clock exists once the window is mapped; a frame ends with its
// "after-paint".
void WindowState::watch_first_frame() {
  if (m_drawn || m_first_frame_handler != 0 || m_window == nullptr) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(m_window));
  // A window that is not mapped yet has no frame clock; the map handler calls this again.
  if (clock == nullptr) return;
  m_first_frame_clock = clock;
  // The weak pointer nulls m_first_frame_clock if the clock is finalized, and unwatch_first_frame
  // then skips the disconnect.
  g_object_add_weak_pointer(G_OBJECT(clock), reinterpret_cast<gpointer*>(&m_first_frame_clock));
  m_first_frame_handler = g_signal_connect_swapped(clock, "after-paint",
                                                   G_CALLBACK(+[](WindowState* self) { self->first_frame_drawn(); }), this);
}

void WindowState::unwatch_first_frame() {
  if (m_first_frame_clock != nullptr) {
    g_signal_handler_disconnect(m_first_frame_clock, m_first_frame_handler);
    g_object_remove_weak_pointer(G_OBJECT(m_first_frame_clock), reinterpret_cast<gpointer*>(&m_first_frame_clock));
    m_first_frame_clock = nullptr;
  }
  // The handler id is reset even when the clock is gone, so watch_first_frame can connect again.
  m_first_frame_handler = 0;
}

void WindowState::first_frame_drawn() {
  unwatch_first_frame();
  m_drawn = true;
  start_font_preloads();
}

void WindowState::start_font_preloads() {
  // At most one preload source runs at a time; it keeps itself alive while the queue is non-empty.
  if (!m_drawn || m_window == nullptr || m_font_preloads.empty() || m_preload_source != 0) return;
  m_preload_source = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WindowState*>(data);
        self->preload_next_font();
        // One font per iteration at G_PRIORITY_LOW keeps each iteration short, so other events run
        // in between.
        if (!self->m_font_preloads.empty()) return G_SOURCE_CONTINUE;
        self->m_preload_source = 0;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WindowState::preload_next_font() {
  // Styles load in queue order. The queue is never empty here, because the source starts only with
  // work and continues only while work remains.
  Style style = std::move(m_font_preloads.front());
  m_font_preloads.erase(m_font_preloads.begin());
  GtkWidget* widget = GTK_WIDGET(m_window);
  // Over the window's own font, as a label's style sheet rules are.
  PangoFontDescription* font =
      pango_font_description_copy(pango_context_get_font_description(gtk_widget_get_pango_context(widget)));
  if (style.font_size) {
    // The absolute size is in Pango units: 14px becomes 14 * 1024 = 14336.
    pango_font_description_set_absolute_size(font, std::round(length_px(*style.font_size) * PANGO_SCALE));
  }
  if (style.font_weight) pango_font_description_set_weight(font, static_cast<PangoWeight>(*style.font_weight));
  if (style.font_family) pango_font_description_set_family(font, style.font_family->c_str());
  // Laying out the printable ASCII range also loads the metrics of its glyphs.
  std::string sample;
  // ' ' through '~' gives 95 characters.
  for (char c = ' '; c <= '~'; ++c) sample += c;
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, sample.c_str());
  pango_layout_set_font_description(layout, font);
  // Measuring forces the layout to be computed, which loads the font; the size itself is
  // discarded.
  pango_layout_get_size(layout, nullptr, nullptr);
  g_object_unref(layout);
  pango_font_description_free(font);
}

void WindowState::stop_font_preloads() {
  unwatch_first_frame();
  if (m_preload_source != 0) g_source_remove(std::exchange(m_preload_source, 0));
  m_font_preloads.clear();
}

void WindowState::focus(const FocusHandle& handle) {
  // The request is stored first, so a handle whose widget has not been rendered yet gets focus
  // after the next render.
  m_pending_focus = handle;
  apply_focus();
}

void WindowState::apply_focus() {
  if (!m_pending_focus || m_window == nullptr) {
    return;
  }
  auto it = m_focus_widgets.find(m_pending_focus->id());
  if (it == m_focus_widgets.end()) {
    return;
  }
  gtk_widget_grab_focus(it->second);
  // The request is cleared only once its widget has taken focus.
  m_pending_focus.reset();
}

bool WindowState::is_focused(const FocusHandle& handle) const {
  if (m_window == nullptr) {
    return false;
  }
  // A pending request counts as focused, so callers see the intended focus before it is applied.
  if (m_pending_focus && *m_pending_focus == handle) {
    return true;
  }
  auto it = m_focus_widgets.find(handle.id());
  if (it == m_focus_widgets.end()) {
    return false;
  }
  GtkWidget* focus = gtk_window_get_focus(m_window);
  // Focus on a descendant of the registered widget also counts.
  return focus != nullptr && (focus == it->second || gtk_widget_is_ancestor(focus, it->second));
}

Subscription WindowState::observe_appearance(std::function<void(Window&, AppContext&)> observer) {
  // The record is shared by the list and the Subscription; cancelling marks it inactive and drops
  // the callback, which releases its captures.
  auto record = std::make_shared<AppearanceObserver>(AppearanceObserver{std::move(observer), true});
  m_appearance_observers.push_back(record);
  return Subscription([record] {
    record->active = false;
    record->callback = nullptr;
  });
}

void WindowState::appearance_changed() {
  // The loop runs over a copy, so callbacks can add or cancel observers without disturbing it;
  // records cancelled during the pass are skipped by the active check.
  auto observers = m_appearance_observers;
  for (const auto& observer : observers) {
    if (!observer->active) {
      continue;
    }
    UiJob job([&](AppCore& core) { observer->callback(m_handle, core.context()); });
    m_core.run_ui_job(job);
  }
  // Cancelled records leave the list only after the pass.
  std::erase_if(m_appearance_observers, [](const auto& o) { return !o->active; });
}

}  // namespace quillset::gui::detail

// --- Window ------------------------------------------------------------------

namespace quillset::gui {

using detail::WindowState;

WindowHandle Window::handle() const { return WindowHandle(m_state->id()); }
AppContext& Window::app() const { return m_state->core().context(); }

void Window::activate() {
  if (GtkWindow* w = m_state->gtk_window()) gtk_window_present(w);
}
void Window::minimize() {
  if (GtkWindow* w = m_state->gtk_window()) gtk_window_minimize(w);
}
void Window::toggle_maximize() {
  if (GtkWindow* w = m_state->gtk_window()) {
    // The current state decides the direction of the toggle.
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  }
}
void Window::close() {
  if (GtkWindow* w = m_state->gtk_window()) gtk_window_close(w);
}

const WindowOptions& Window::options() const { return m_state->options(); }

bool Window::is_maximized() const {
  GtkWindow* gtk = m_state->gtk_window();
  return gtk != nullptr && gtk_window_is_maximized(gtk);
}

WindowAppearance Window::appearance() const { return m_state->system().appearance(); }

Subscription Window::observe_appearance(std::function<void(Window&, AppContext&)> observer) {
  return m_state->observe_appearance(std::move(observer));
}

WindowDecorations Window::decorations() const { return m_state->options().decorations; }

void Window::refresh() { m_state->schedule_render(); }

Size Window::size() const {
  GtkWindow* w = m_state->gtk_window();
  // A closed window reports a default-constructed Size.
  if (w == nullptr) return {};
  return {static_cast<float>(gtk_widget_get_width(GTK_WIDGET(w))),
          static_cast<float>(gtk_widget_get_height(GTK_WIDGET(w)))};
}

const AnyView* Window::root_view() const { return m_state->root(); }

void Window::focus(const FocusHandle& handle) { m_state->focus(handle); }
void Window::preload_fonts(std::vector<Style> text_styles) { m_state->preload_fonts(std::move(text_styles)); }
bool Window::is_focused(const FocusHandle& handle) const { return m_state->is_focused(handle); }

void FocusHandle::focus(Window& window) const { window.focus(*this); }
bool FocusHandle::is_focused(const Window& window) const { return window.is_focused(*this); }

std::string_view window_appearance_name(WindowAppearance appearance) {
  switch (appearance) {
    case WindowAppearance::Light:
      return "light";
    case WindowAppearance::VibrantLight:
      return "vibrant light";
    case WindowAppearance::Dark:
      return "dark";
    case WindowAppearance::VibrantDark:
      return "vibrant dark";
  }
  // Reached only for values outside the enum.
  return "";
}

}  // namespace quillset::gui
