#pragma once
// Theme colours are the UI layer's sRGB colours with straight alpha, as theme
// sets write them ("#RRGGBB" or "#RRGGBBAA").

#include "quillset/gui/color.h"

namespace quillset::kit {

using Rgba = gui::Rgba;

}  // namespace quillset::kit
