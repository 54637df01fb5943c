#include "quillset/kit/kit.h"

#include <memory>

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
  // The theme lives for the whole process, the application only for its
  // run: hold it weakly, so a restyle after it has gone reaches nothing.
  theme.set_change_listener([app = cx.core().weak_from_this()](const Theme& changed) {
    if (auto core = app.lock()) {
      gui::AppContext& live = core->context();
      live.set_rem_size(changed.styles().rem_px);
      live.restyle_all_windows();
    }
  });
}

}  // namespace quillset::kit
