#pragma once
// Which window controls the desktop wants on each side of a title bar, read
// from GTK's decoration layout text.

#include <string_view>
#include <vector>

#include "quillset/gui/element.h"

namespace quillset::kit::detail {

struct ControlLayout {
  std::vector<gui::WindowControl> leading;
  std::vector<gui::WindowControl> trailing;
};

// "appmenu:close" or "close,minimize,maximize:": the buttons before and
// after the colon, in order; names other than the three window controls
// (icon, menu, appmenu) are not the title bar's to draw.
ControlLayout parse_decoration_layout(std::string_view layout);

}  // namespace quillset::kit::detail
