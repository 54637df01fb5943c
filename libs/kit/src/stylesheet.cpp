#include "stylesheet.h"

#include <fmt/format.h>

namespace quillset::kit::detail {
namespace {

std::string color_css(const Theme& theme, std::string_view key) {
  // A key missing from every theme shows as magenta, so it stands out.
  return theme.color_or(key, Rgba{0xFF, 0x00, 0xFF, 0xFF}).css();
}

std::string font_family_css(const Theme& theme) {
  // The desktop's own UI font is what GTK uses when no family is given.
  if (theme.font_family() == kSystemUiFont) return {};
  return fmt::format("font-family: \"{}\";", theme.font_family());
}

}  // namespace

DerivedStyles derive_styles(const Theme& theme, std::uint64_t generation) {
  DerivedStyles styles;
  styles.rem_px = theme.font_size();
  styles.mono_font_size_px = theme.font_size() - 2;
  styles.generation = generation;

  std::string css;
  css += fmt::format(".kit-root {{ background-color: {}; color: {}; {} font-size: {}px; }}\n",
                     color_css(theme, "background"), color_css(theme, "foreground"), font_family_css(theme),
                     theme.font_size());
  styles.stylesheet = std::move(css);
  return styles;
}

}  // namespace quillset::kit::detail
