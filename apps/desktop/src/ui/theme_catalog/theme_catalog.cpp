/*
 * Builds the program's look on the kit's global registry and theme. catalog_theme_sets lists the
 * JSON sets, and detail::apply_theme_catalog registers them once per process. It then resolves the
 * light and dark Quillset themes through resolve_theme and lookup_theme, and only after both
 * succeed writes the mode, fonts, radii and transitions into the theme and asks the window to
 * redraw. The public entry points wrap the real window in MainWindow, so the same procedure also
 * runs against any other ThemedWindow. Each failure becomes a ThemeError, is logged under the root
 * target and ends the call.
 */
#include "ui/theme_catalog/theme_catalog.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "quillset/gui/window.h"
#include "quillset/kit/bundled_themes.h"
#include "quillset/kit/kit.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::ui::theme_catalog {
namespace {

namespace kit = quillset::kit;
using quillset::Unexpected;

// The theme failure is reported by the program's root target: it is what a
// user sees as "the window ignored my desktop's appearance".
constexpr std::string_view kApplyLogTarget = "quillset_desktop";

// Registration has happened in this process once this theme exists.
constexpr std::string_view kRegisteredMarker = "One Dark";

// Each name is passed as both the requested and the fallback theme, so these two must exist in the
// registry with the matching mode.
constexpr std::string_view kLightTheme = "Quillset Light";
constexpr std::string_view kDarkTheme = "Quillset Dark";

constexpr std::string_view kUiFontFamily = kit::kSystemUiFont;
constexpr float kUiFontSizePx = 14;
constexpr std::string_view kMonoFontFamily = "DejaVu Sans Mono";
constexpr float kRadiusPx = 6;
constexpr float kRadiusLargePx = 8;

// Both vibrant appearances fold into their plain mode; a value outside the four cases falls
// through to Light.
ThemeMode mode_for(detail::Appearance appearance) {
  switch (appearance) {
    case detail::Appearance::Light:
    case detail::Appearance::VibrantLight:
      return ThemeMode::Light;
    case detail::Appearance::Dark:
    case detail::Appearance::VibrantDark:
      return ThemeMode::Dark;
  }
  return ThemeMode::Light;
}

// Registers the sets in order; the first that does not load stops it.
std::optional<ThemeError> register_theme_sets(kit::ThemeRegistry& registry, std::span<const ThemeSetSource> sets) {
  // Sets already loaded before a failing one are not removed from the registry.
  for (const auto& set : sets) {
    auto loaded = registry.load_themes_from_json(set.json);
    if (!loaded) return ThemeError::load(std::string(set.key), loaded.error().display());
  }
  return std::nullopt;
}

}  // namespace

// For Load the name holds the set key, and the two mode fields keep their Light defaults.
ThemeError ThemeError::load(std::string set_key, std::string error) {
  ThemeError result(Kind::Load, std::move(set_key));
  result.m_load_error = std::move(error);
  return result;
}

ThemeError ThemeError::unknown(std::string name) { return ThemeError(Kind::Unknown, std::move(name)); }

ThemeError ThemeError::mode_mismatch(std::string name, ThemeMode expected, ThemeMode actual) {
  ThemeError result(Kind::ModeMismatch, std::move(name));
  result.m_expected = expected;
  result.m_actual = actual;
  return result;
}

// The mode mismatch text names the theme's own mode first and the expected mode second, the
// reverse of the factory's argument order.
std::string ThemeError::display() const {
  switch (m_kind) {
    case Kind::Load:
      return fmt::format("failed to load {} theme {}: {}", kit::kKitName, m_name, m_load_error);
    case Kind::Unknown:
      return fmt::format("unknown theme: {}", m_name);
    case Kind::ModeMismatch:
      return fmt::format("theme {} has {} mode but {} mode was expected", m_name, kit::theme_mode_name(m_actual),
                         kit::theme_mode_name(m_expected));
  }
  return {};
}

std::string theme_error_display(const ThemeError& error) { return error.display(); }

std::span<const ThemeSetSource> catalog_theme_sets() {
  // The function-local static is built on the first call, so the returned span stays valid for the
  // whole process.
  static const std::array<ThemeSetSource, 5> sets = {
      ThemeSetSource{"quillset", kQuillsetThemeSet},
      ThemeSetSource{"one", kit::bundled_theme_set("one")},
      ThemeSetSource{"catppuccin", kit::bundled_theme_set("catppuccin")},
      ThemeSetSource{"gruvbox", kit::bundled_theme_set("gruvbox")},
      ThemeSetSource{"tokyonight", kit::bundled_theme_set("tokyonight")},
  };
  return sets;
}

quillset::Result<kit::ThemeConfigPtr, ThemeError> lookup_theme(const kit::ThemeRegistry& registry,
                                                               std::string_view name, ThemeMode mode) {
  // The lookup matches the name exactly; a null pointer means nothing is registered under it.
  kit::ThemeConfigPtr theme = registry.find(name);
  if (!theme) return Unexpected(ThemeError::unknown(std::string(name)));
  const ThemeMode own_mode = theme->mode;
  // The error records the mode that was asked for as expected and the theme's own mode as actual.
  if (own_mode != mode) return Unexpected(ThemeError::mode_mismatch(std::string(name), mode, own_mode));
  return theme;
}

quillset::Result<kit::ThemeConfigPtr, ThemeError> resolve_theme(const kit::ThemeRegistry& registry,
                                                                std::string_view requested,
                                                                std::string_view fallback, ThemeMode mode) {
  auto found = lookup_theme(registry, requested, mode);
  if (found) return found;

  // The warning carries the first lookup's error. When the fallback also fails, only the
  // fallback's error is returned; with requested equal to fallback, the same lookup runs twice.
  QLOG_WARN(kLogTarget, "Saved theme not found; applied the default", field("operation", "theme_resolve"),
            field("requested", requested), field("fallback", fallback), display_field("error", found.error()),
            field("user_event", fmt::format("Saved theme \"{}\" is unavailable; using \"{}\".", requested, fallback)));
  return lookup_theme(registry, fallback, mode);
}

namespace detail {

void apply_theme_catalog(ThemedWindow& window, kit::ThemeRegistry& registry, kit::Theme& theme,
                         std::span<const ThemeSetSource> sets) {
  auto report = [](const ThemeError& error) {
    QLOG_ERROR(kApplyLogTarget, "Failed to apply the system appearance to the waitlist shell",
               field("operation", "waitlist_shell_theme"), display_field("error", error));
  };

  // The appearance is read before any registry or theme work, and the mode is derived from this
  // one snapshot.
  const Appearance appearance = window.appearance();

  // Appearance changes call this again, and this check keeps the sets from being loaded a second
  // time.
  if (!registry.holds(kRegisteredMarker)) {
    if (auto failed = register_theme_sets(registry, sets)) return report(*failed);
  }

  // Both themes are resolved before any setter runs, so a failure here leaves the global theme as
  // it was.
  auto light = resolve_theme(registry, kLightTheme, kLightTheme, ThemeMode::Light);
  if (!light) return report(light.error());
  auto dark = resolve_theme(registry, kDarkTheme, kDarkTheme, ThemeMode::Dark);
  if (!dark) return report(dark.error());

  theme.set_light_theme(*light);
  theme.set_dark_theme(*dark);

  const ThemeMode mode = mode_for(appearance);
  theme.set_mode(mode);
  // The active configuration follows the mode just set, so it must come after set_mode.
  theme.apply_config(*theme.active_config());
  theme.derive_styles();

  theme.set_font_family(std::string(kUiFontFamily));
  theme.set_font_size(kUiFontSizePx);
  theme.set_mono_font_family(std::string(kMonoFontFamily));
  theme.set_radius(kRadiusPx);
  theme.set_radius_lg(kRadiusLargePx);
  // Hover and press colours change at once in this small window.
  theme.set_transitions(false);
  // Styles are derived a second time so that the font, radius and transition values set above are
  // included.
  theme.derive_styles();

  window.request_redraw();
}

}  // namespace detail

namespace {

// Holds only a reference, so it must not outlive the wrapped window; it is built and dropped
// within apply_theme_catalog.
class MainWindow final : public detail::ThemedWindow {
 public:
  explicit MainWindow(quillset::gui::Window& window) : m_window(window) {}

  detail::Appearance appearance() const override { return m_window.appearance(); }
  void request_redraw() override { m_window.refresh(); }

 private:
  quillset::gui::Window& m_window;
};

}  // namespace

// The app context is not used; the global registry and theme carry all state between calls.
void apply_theme_catalog(quillset::gui::Window& window, quillset::gui::AppContext&) {
  MainWindow target(window);
  detail::apply_theme_catalog(target, kit::ThemeRegistry::global(), kit::Theme::global(), catalog_theme_sets());
}

void on_window_appearance_changed(quillset::gui::Window& window, quillset::gui::AppContext& cx) {
  apply_theme_catalog(window, cx);
}

}  // namespace quillset_desktop::ui::theme_catalog
