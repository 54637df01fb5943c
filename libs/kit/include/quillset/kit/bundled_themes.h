#pragma once
// Public colour schemes that ship with the kit as theme set JSON, ready to
// be handed to ThemeRegistry::load_themes_from_json. The kit never registers
// them by itself: an application chooses which ones it offers.

#include <span>
#include <string_view>

namespace quillset::kit {

struct BundledThemeSet {
  std::string_view key;   // "one", "catppuccin", "gruvbox", "tokyonight"
  std::string_view json;  // the theme set text, exactly as shipped
};

// In the order above.
std::span<const BundledThemeSet> bundled_theme_sets();
// The set's text, or an empty view for an unknown key.
std::string_view bundled_theme_set(std::string_view key);

}  // namespace quillset::kit
