#pragma once
// Icons: an SVG asset drawn in a theme colour. The kit's glyphs paint with
// currentColor, so the tint is the element's text colour.

#include <string>

#include "quillset/gui/element.h"

namespace quillset::kit {

// `asset_path` from the application's asset source, one rem square, tinted
// "foreground" until `.tint(key)` says otherwise.
gui::Element icon(std::string asset_path);

}  // namespace quillset::kit
