#pragma once
// One colour theme as a theme set describes it: a name, whether it is meant
// for a light or a dark appearance, whether components draw shadows, and its
// colours by key ("background", "primary.hover.background", ...). Configs are
// immutable once loaded and shared between the registry and the global theme.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillset/kit/color.h"

namespace quillset::kit {

enum class ThemeMode : std::uint8_t { Light, Dark };

// "light" or "dark", as theme sets write it.
std::string_view theme_mode_name(ThemeMode mode);

// Colours by key, in the order they were given; setting a key again replaces
// its colour in place.
class ThemeColors {
 public:
  using Entry = std::pair<std::string, Rgba>;

  std::optional<Rgba> find(std::string_view key) const;
  void set(std::string_view key, Rgba color);

  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return m_entries.end(); }

 private:
  std::vector<Entry> m_entries;
};

struct ThemeConfig {
  std::string name;
  ThemeMode mode = ThemeMode::Light;
  bool shadow = false;
  ThemeColors colors;
};

using ThemeConfigPtr = std::shared_ptr<const ThemeConfig>;

}  // namespace quillset::kit
