#pragma once
// The registry of every theme the kit knows, filled from theme sets written in
// JSON. A theme set is an object with "name", "author" and "themes" (an array
// of {"name", "mode": "light" | "dark", "shadow", "colors": {key: "#RRGGBB" |
// "#RRGGBBAA"}}) and an optional "$schema". Themes are found by their exact
// name; a theme registered again under a name already held replaces it.
// The kit's bundled sets, which its tests prove to load, are read only when a
// lookup needs them, so that starting a window pays for the themes it shows.
//
// The process-wide registry is touched from the UI thread only.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/kit/theme_config.h"

namespace quillset::kit {

// Why a theme set text could not be loaded, as one line of text.
class ThemeLoadError {
 public:
  explicit ThemeLoadError(std::string message = {}) : m_message(std::move(message)) {}
  const std::string& display() const { return m_message; }

 private:
  std::string m_message;
};

struct ThemeSet {
  std::string name;
  std::string author;
  std::vector<ThemeConfigPtr> themes;
};

// Reads a whole theme set; the first problem found makes it fail, so a set is
// either taken entirely or not at all.
[[nodiscard]] Result<ThemeSet, ThemeLoadError> parse_theme_set(std::string_view json);

class ThemeRegistry {
 public:
  // Holds the kit's own "Default Light" and "Default Dark" themes.
  ThemeRegistry();

  // The registry the components and the global theme use.
  static ThemeRegistry& global();

  // Registers every theme of the set, or none when the text does not load.
  [[nodiscard]] Result<void, ThemeLoadError> load_themes_from_json(std::string_view json);
  void register_theme(ThemeConfigPtr theme);

  // The theme registered under exactly `name` (case-sensitive), or null.
  ThemeConfigPtr find(std::string_view name) const;
  // Whether `name` is registered, without reading a bundled set for it: a
  // once-only registration can ask this on every call for nothing.
  bool holds(std::string_view name) const;
  // In registration order.
  std::span<const ThemeConfigPtr> themes() const;

  // The kit's own themes, used until an application applies one of its own.
  ThemeConfigPtr default_light() const { return m_default_light; }
  ThemeConfigPtr default_dark() const { return m_default_dark; }

 private:
  // Reads the bundled sets still waiting, in the order they were registered.
  void read_pending() const;
  bool pending_may_hold(std::string_view name) const;

  mutable std::vector<ThemeConfigPtr> m_themes;
  mutable std::vector<std::string_view> m_pending;
  ThemeConfigPtr m_default_light;
  ThemeConfigPtr m_default_dark;
};

}  // namespace quillset::kit
