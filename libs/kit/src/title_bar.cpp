#include "quillset/kit/title_bar.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "quillset/gui/window.h"
#include "quillset/kit/embedded_assets.h"
#include "quillset/kit/icon.h"

namespace quillset::kit {
namespace {

constexpr float kControlPx = 16;
constexpr float kControlIconPx = 12;
constexpr float kControlGapPx = 8;
// Where controls sit when the window's options leave it open.
constexpr gui::Point kDefaultControlsPosition{9, 9};

struct ControlLayout {
  std::vector<gui::WindowControl> leading;
  std::vector<gui::WindowControl> trailing;
};

// GTK's decoration layout names the buttons before and after a colon, e.g.
// "appmenu:close" or "close,minimize,maximize:"; names other than the
// three window controls (icon, menu, appmenu) are not ours to draw.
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
  flush();
  return result;
}

ControlLayout desktop_control_layout() {
  std::string layout = ":minimize,maximize,close";
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* value = nullptr;
    g_object_get(settings, "gtk-decoration-layout", &value, nullptr);
    if (value != nullptr) {
      layout = value;
      g_free(value);
    }
  }
  return parse_decoration_layout(layout);
}

gui::Element control_element(gui::WindowControl control) {
  std::string_view id;
  std::string_view glyph;
  switch (control) {
    case gui::WindowControl::Minimize:
      id = "kit-window-minimize";
      glyph = icon_paths::kWindowMinimize;
      break;
    case gui::WindowControl::Maximize:
      id = "kit-window-maximize";
      glyph = icon_paths::kWindowMaximize;
      break;
    case gui::WindowControl::Close:
      id = "kit-window-close";
      glyph = icon_paths::kWindowClose;
      break;
  }
  return gui::window_control(control)
      .id(std::string(id))
      .square(gui::px(kControlPx))
      .flex_shrink(0)
      .child(icon(std::string(glyph)).square(gui::px(kControlIconPx)));
}

gui::Element controls_group(const std::vector<gui::WindowControl>& controls) {
  gui::Element group = gui::div().flex_row().items_center().gap(gui::px(kControlGapPx)).flex_shrink(0);
  for (auto control : controls) group.child(control_element(control));
  return group;
}

}  // namespace

gui::Element TitleBar::into_element(const gui::Window& window) const {
  const auto& titlebar = window.options().titlebar;
  const gui::Point position =
      titlebar && titlebar->controls_position ? *titlebar->controls_position : kDefaultControlsPosition;
  const ControlLayout layout = desktop_control_layout();
  const float height = std::max(kTitleBarHeightPx, position.y * 2 + kControlPx);

  gui::Element content = gui::div().flex_row().flex_1().h_full().items_center().min_w(gui::px(0));
  for (const auto& child : m_children) content.child(child);

  // The controls keep their inset from the window edge on either side; the
  // content gets the same inset where no controls are.
  gui::Element row = gui::drag_area().id("kit-title-bar-drag-area").flex_row().w_full().flex_1().items_center().gap(
      gui::px(kControlGapPx));
  row.style.padding = {gui::px(0), gui::px(position.x), gui::px(0), gui::px(position.x)};
  if (!layout.leading.empty()) row.child(controls_group(layout.leading));
  row.child(std::move(content));
  if (!layout.trailing.empty()) row.child(controls_group(layout.trailing));

  return gui::div()
      .id("kit-title-bar")
      .role(gui::AccessibleRole::Banner)
      .flex_col()
      .w_full()
      .h(gui::px(height))
      .flex_shrink(0)
      .bg("title_bar.background")
      .child(std::move(row))
      .child(gui::div().w_full().h(gui::px(1)).flex_shrink(0).bg("title_bar.border"));
}

}  // namespace quillset::kit
