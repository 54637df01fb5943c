#include "quillset/kit/kit.h"

#include "quillset/gui/app_context.h"
#include "quillset/gui/color.h"
#include "quillset/kit/theme.h"

namespace quillset::kit {
namespace {

std::optional<gui::Rgba> resolve(std::string_view key) { return Theme::global().color(key); }

}  // namespace

void init(gui::AppContext& cx) {
  Theme& theme = Theme::global();
  cx.set_color_resolver(resolve);
  cx.set_rem_size(theme.styles().rem_px);
  cx.set_stylesheet_hook([](const gui::ColorResolver&) { return Theme::global().styles().stylesheet; });
  theme.set_change_listener([&cx](const Theme& changed) {
    cx.set_rem_size(changed.styles().rem_px);
    cx.restyle_all_windows();
  });
}

}  // namespace quillset::kit
