/*
 * Holds the active theme: colours and shadow taken from a theme config, laid over the registry's
 * default theme of the same mode. It also holds the style values derived from them, whose
 * generation counts each re-derivation.
 */
#include "quillset/kit/theme.h"

#include <utility>

#include "quillset/kit/theme_registry.h"
#include "stylesheet.h"

namespace quillset::kit {

Theme::Theme(const ThemeRegistry& registry)
    : m_registry(&registry), m_light_theme(registry.default_light()), m_dark_theme(registry.default_dark()) {
  // Colours must be in place before the first derivation, which reads them; that first style sheet
  // is generation 0.
  apply_config(*m_light_theme);
  m_styles = detail::derive_styles(*this, 0);
}

Theme& Theme::global() {
  static Theme theme(ThemeRegistry::global());
  return theme;
}

void Theme::set_light_theme(ThemeConfigPtr theme) {
  // A null theme is ignored, and the previous one is kept.
  if (theme) m_light_theme = std::move(theme);
}

void Theme::set_dark_theme(ThemeConfigPtr theme) {
  if (theme) m_dark_theme = std::move(theme);
}

void Theme::apply_config(const ThemeConfig& config) {
  const ThemeConfigPtr& defaults =
      config.mode == ThemeMode::Dark ? m_registry->default_dark() : m_registry->default_light();
  // Keys a config leaves out come from the default theme of its mode. For example, a dark config
  // that sets only "primary.background" keeps every other default dark colour.
  ThemeColors colors = defaults->colors;
  for (const auto& [key, color] : config.colors) colors.set(key, color);
  m_colors = std::move(colors);
  m_shadow = config.shadow;
}

std::optional<Rgba> Theme::color(std::string_view key) const { return m_colors.find(key); }

void Theme::derive_styles() {
  // Each re-derivation bumps the generation, and only then is the listener told, so it sees the
  // new styles. apply_config alone leaves the styles stale until this runs.
  m_styles = detail::derive_styles(*this, m_styles.generation + 1);
  if (m_listener) m_listener(*this);
}

}  // namespace quillset::kit
