#pragma once
// A window's appearance as the desktop reports it: light or dark, plain or
// vibrant. Code that picks colours by it includes only this header, so it
// can run without a window.

#include <string_view>

namespace quillset::gui {

enum class WindowAppearance { Light, VibrantLight, Dark, VibrantDark };

std::string_view window_appearance_name(WindowAppearance appearance);

inline bool is_dark(WindowAppearance appearance) {
  return appearance == WindowAppearance::Dark || appearance == WindowAppearance::VibrantDark;
}

}  // namespace quillset::gui
