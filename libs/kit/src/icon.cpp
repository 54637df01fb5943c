/*
 * Builds a 1 rem icon element tinted with the theme's foreground colour.
 */
#include "quillset/kit/icon.h"

namespace quillset::kit {

gui::Element icon(std::string asset_path) { return gui::icon(std::move(asset_path)).square(gui::rem(1)).tint("foreground"); }

}  // namespace quillset::kit
