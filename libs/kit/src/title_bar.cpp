/*
 * Builds the title bar for a window that draws its own decorations. Each time the bar is built, it
 * reads the desktop's decoration layout from GTK and splits it into leading and trailing window
 * controls. These controls flank the caller's content in a row that drags the window. The
 * controls' inset comes from the window's title bar options, or 9,9 when the options leave it
 * unset, and it also decides the bar's height. A one-pixel border line runs under the row.
 */
#include "quillset/kit/title_bar.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "quillset/gui/window.h"
#include "quillset/kit/embedded_assets.h"
#include "quillset/kit/icon.h"
#include "decoration_layout.h"

namespace quillset::kit {
namespace {

constexpr float kControlPx = 16;
constexpr float kControlIconPx = 12;
constexpr float kControlGapPx = 8;
// Where controls sit when the window's options leave it open.
constexpr gui::Point kDefaultControlsPosition{9, 9};

detail::ControlLayout desktop_control_layout() {
  // This layout is used when GTK has no settings object or no layout value: all three controls go
  // on the trailing side.
  std::string layout = ":minimize,maximize,close";
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* value = nullptr;
    // g_object_get hands back a newly allocated copy, so it is copied into the std::string and
    // then freed.
    g_object_get(settings, "gtk-decoration-layout", &value, nullptr);
    if (value != nullptr) {
      layout = value;
      g_free(value);
    }
  }
  return detail::parse_decoration_layout(layout);
}

gui::Element control_element(gui::WindowControl control, bool maximized) {
  std::string_view id;
  std::string_view glyph;
  switch (control) {
    case gui::WindowControl::Minimize:
      id = "kit-window-minimize";
      glyph = icon_paths::kWindowMinimize;
      break;
    case gui::WindowControl::Maximize:
      id = "kit-window-maximize";
      glyph = maximized ? icon_paths::kWindowRestore : icon_paths::kWindowMaximize;
      break;
    case gui::WindowControl::Close:
      id = "kit-window-close";
      glyph = icon_paths::kWindowClose;
      break;
  }
  // The style sheet targets these ids; it gives the close button the danger background on hover.
  return gui::window_control(control)
      .id(std::string(id))
      .square(gui::px(kControlPx))
      .flex_shrink(0)
      .child(icon(std::string(glyph)).square(gui::px(kControlIconPx)));
}

gui::Element controls_group(const std::vector<gui::WindowControl>& controls, bool maximized) {
  // Control groups never shrink, so a narrow window squeezes the content instead.
  gui::Element group = gui::div().flex_row().items_center().gap(gui::px(kControlGapPx)).flex_shrink(0);
  for (auto control : controls) group.child(control_element(control, maximized));
  return group;
}

}  // namespace

gui::Element TitleBar::into_element(const gui::Window& window) const {
  const auto& titlebar = window.options().titlebar;
  const gui::Point position =
      titlebar && titlebar->controls_position ? *titlebar->controls_position : kDefaultControlsPosition;
  const detail::ControlLayout layout = desktop_control_layout();
  // The bar grows to keep the inset above and below the controls. A y of 9 gives 9*2+16 = 34, the
  // minimum height, while a y of 12 gives 40.
  const float height = std::max(kTitleBarHeightPx, position.y * 2 + kControlPx);

  // A minimum width of 0 lets the content shrink below its children's width when space runs short.
  gui::Element content = gui::div().flex_row().flex_1().h_full().items_center().min_w(gui::px(0));
  for (const auto& child : m_children) content.child(child);

  // The controls keep their inset from the window edge on either side; the
  // content gets the same inset where no controls are.
  gui::Element row = gui::drag_area().id("kit-title-bar-drag-area").flex_row().w_full().flex_1().items_center().gap(
      gui::px(kControlGapPx));
  row.style.padding = {gui::px(0), gui::px(position.x), gui::px(0), gui::px(position.x)};
  const bool maximized = window.is_maximized();
  if (!layout.leading.empty()) row.child(controls_group(layout.leading, maximized));
  row.child(std::move(content));
  if (!layout.trailing.empty()) row.child(controls_group(layout.trailing, maximized));

  return gui::div()
      .id("kit-title-bar")
      .role(gui::AccessibleRole::Banner)
      // Read as the window it heads.
      .label(window.options().title)
      .flex_col()
      .w_full()
      .h(gui::px(height))
      .flex_shrink(0)
      .bg("title_bar.background")
      .child(std::move(row))
      .child(gui::div().w_full().h(gui::px(1)).flex_shrink(0).bg("title_bar.border"));
}

namespace detail {

// Splits on ',' and ':' and drops spaces and unknown names; everything after the first colon goes
// to the trailing side. "close,minimize:maximize" gives leading Close and Minimize and trailing
// Maximize, and an empty layout gives no controls.
ControlLayout parse_decoration_layout(std::string_view layout) {
  ControlLayout result;
  std::vector<gui::WindowControl>* side = &result.leading;
  std::string name;
  auto flush = [&] {
    if (name == "minimize") side->push_back(gui::WindowControl::Minimize);
    if (name == "maximize") side->push_back(gui::WindowControl::Maximize);
    if (name == "close") side->push_back(gui::WindowControl::Close);
    name.clear();
  };
  for (char c : layout) {
    if (c == ',') {
      flush();
    } else if (c == ':') {
      flush();
      side = &result.trailing;
    } else if (c != ' ') {
      name += c;
    }
  }
  // The last name has no separator after it, so it is flushed here.
  flush();
  return result;
}

}  // namespace detail

}  // namespace quillset::kit
