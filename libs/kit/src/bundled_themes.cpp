/*
 * Maps the short keys of the bundled theme sets to their JSON text, looked up by file name in the
 * compiled-in table of theme set files. The key-to-text table is built once, on first use.
 */
#include "quillset/kit/bundled_themes.h"

#include <array>

#include "embedded_table.h"

namespace quillset::kit {
namespace {

std::string_view embedded_text(std::string_view path) {
  for (const auto& file : detail::embedded_theme_set_files()) {
    if (file.path == path) return file.text();
  }
  return {};
}

}  // namespace

std::span<const BundledThemeSet> bundled_theme_sets() {
  static const std::array<BundledThemeSet, 4> sets = {
      BundledThemeSet{"one", embedded_text("one.json")},
      BundledThemeSet{"catppuccin", embedded_text("catppuccin.json")},
      BundledThemeSet{"gruvbox", embedded_text("gruvbox.json")},
      BundledThemeSet{"tokyonight", embedded_text("tokyonight.json")},
  };
  return sets;
}

// An unknown key gives an empty view, the same as a key whose file is absent from the table.
std::string_view bundled_theme_set(std::string_view key) {
  for (const auto& set : bundled_theme_sets()) {
    if (set.key == key) return set.json;
  }
  return {};
}

}  // namespace quillset::kit
