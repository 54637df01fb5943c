#pragma once
// The program's look: its own "Quillset Light" and "Quillset Dark" themes,
// registered in the kit's theme registry together with the kit's bundled
// colour schemes, and applied to the kit's global theme with the program's
// fonts and radii whenever the main window is built or its appearance
// changes. A theme that cannot be applied leaves the window as it was.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillset/base/result.h"
#include "quillset/gui/window_appearance.h"
#include "quillset/kit/theme.h"
#include "quillset/kit/theme_config.h"
#include "quillset/kit/theme_registry.h"

namespace quillset::gui {
class AppContext;
class Window;
}  // namespace quillset::gui

namespace quillset_desktop::ui::theme_catalog {

inline constexpr std::string_view kLogTarget = "quillset_desktop::ui::theme_catalog";

// Themes are looked up by the kit's mode; its text is kit::theme_mode_name.
using quillset::kit::ThemeMode;

class ThemeError {
 public:
  enum class Kind : std::uint8_t { Load, Unknown, ModeMismatch };

  static ThemeError load(std::string set_key, std::string error);
  static ThemeError unknown(std::string name);
  static ThemeError mode_mismatch(std::string name, ThemeMode expected, ThemeMode actual);

  Kind kind() const { return m_kind; }
  // The set key for Load, the theme name otherwise.
  const std::string& name() const { return m_name; }
  std::string display() const;

 private:
  ThemeError(Kind kind, std::string name) : m_kind(kind), m_name(std::move(name)) {}

  Kind m_kind;
  std::string m_name;
  std::string m_load_error;
  ThemeMode m_expected = ThemeMode::Light;
  ThemeMode m_actual = ThemeMode::Light;
};

std::string theme_error_display(const ThemeError& error);

// The program's own theme set (JSON in the kit's theme set format).
extern const std::string_view kQuillsetThemeSet;

struct ThemeSetSource {
  std::string_view key;  // named in the load error
  std::string_view json;
};

// The sets the catalog registers, in order: "quillset", then the kit's
// "one", "catppuccin", "gruvbox" and "tokyonight".
std::span<const ThemeSetSource> catalog_theme_sets();

// The configuration registered under exactly `name`, if it has `mode`.
[[nodiscard]] quillset::Result<quillset::kit::ThemeConfigPtr, ThemeError> lookup_theme(
    const quillset::kit::ThemeRegistry& registry, std::string_view name, ThemeMode mode);

// `requested`, else (with a warning) `fallback`.
[[nodiscard]] quillset::Result<quillset::kit::ThemeConfigPtr, ThemeError> resolve_theme(
    const quillset::kit::ThemeRegistry& registry, std::string_view requested, std::string_view fallback,
    ThemeMode mode);

// Registers the theme sets once per process, applies the theme matching the
// window's appearance to the kit's global theme with the program's fonts and
// radii, and asks the window to redraw; on failure logs the error and
// changes nothing. Runs on the UI thread.
void apply_theme_catalog(quillset::gui::Window& window, quillset::gui::AppContext& cx);

// The window's appearance observer: applies the catalog again on every change.
void on_window_appearance_changed(quillset::gui::Window& window, quillset::gui::AppContext& cx);

namespace detail {

using Appearance = quillset::gui::WindowAppearance;

// What the catalog needs of the main window, so it can run without a display.
class ThemedWindow {
 public:
  virtual ~ThemedWindow() = default;
  virtual Appearance appearance() const = 0;
  virtual void request_redraw() = 0;
};

// The whole procedure on explicit state; apply_theme_catalog runs it on the
// kit's global registry and theme with catalog_theme_sets().
void apply_theme_catalog(ThemedWindow& window, quillset::kit::ThemeRegistry& registry,
                         quillset::kit::Theme& theme, std::span<const ThemeSetSource> sets);

}  // namespace detail

}  // namespace quillset_desktop::ui::theme_catalog
