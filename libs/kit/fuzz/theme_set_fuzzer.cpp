// Feeds arbitrary bytes to the theme-set reader, as a user's theme file
// would, and checks what a set that loads promises: named themes whose
// colours are found again by their keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillset/kit/theme_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = quillset::kit::parse_theme_set(text);
  if (!set) {
    if (set.error().display().empty()) std::abort();
    return 0;
  }
  for (const auto& theme : set->themes) {
    if (theme == nullptr || theme->name.empty()) std::abort();
    for (const auto& [key, color] : theme->colors) {
      if (theme->colors.find(key) != color) std::abort();
    }
  }
  return 0;
}
