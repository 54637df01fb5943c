#pragma once
// Turns the global theme into the values and the style sheet its
// components are drawn with.

#include <cstdint>

#include "quillset/kit/theme.h"

namespace quillset::kit::detail {

DerivedStyles derive_styles(const Theme& theme, std::uint64_t generation);

}  // namespace quillset::kit::detail
