#pragma once
// The kit's global theme: what every component and every element colour key
// resolves through. It holds a light and a dark configuration, the current
// mode, the colours and shadow flag of the configuration applied last, the
// fonts and corner radii, and the styles derived from all of these.
//
// Changing a setting does not restyle anything by itself; derive_styles()
// recomputes the derived styles and tells the change listener (installed by
// kit::init, which restyles every open window), so a caller can change
// several settings and restyle once. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillset/kit/color.h"
#include "quillset/kit/theme_config.h"

namespace quillset::kit {

class ThemeRegistry;

// The font family name that stands for the desktop's own user-interface font.
inline constexpr std::string_view kSystemUiFont = ".SystemUIFont";

// Values computed from the theme that components lay themselves out with.
struct DerivedStyles {
  float rem_px = 16;             // one rem: the UI font size
  float mono_font_size_px = 14;  // a step below the UI font
  // Style sheet for the kit's components, the window background and the
  // fonts, regenerated on every derive_styles().
  std::string stylesheet;
  // Counts derive_styles() calls, so a consumer can tell stale styles apart.
  std::uint64_t generation = 0;
};

class Theme {
 public:
  // Starts from the kit's default light theme, in light mode.
  explicit Theme(const ThemeRegistry& registry);

  static Theme& global();

  ThemeMode mode() const { return m_mode; }
  bool is_dark() const { return m_mode == ThemeMode::Dark; }
  void set_mode(ThemeMode mode) { m_mode = mode; }

  const ThemeConfigPtr& light_theme() const { return m_light_theme; }
  const ThemeConfigPtr& dark_theme() const { return m_dark_theme; }
  void set_light_theme(ThemeConfigPtr theme);
  void set_dark_theme(ThemeConfigPtr theme);
  // The configuration of the current mode.
  const ThemeConfigPtr& active_config() const { return is_dark() ? m_dark_theme : m_light_theme; }

  // Takes the colours and the shadow flag of `config`; keys it leaves out
  // keep the kit's default colour for the config's mode.
  void apply_config(const ThemeConfig& config);
  // The colour under `key`, or nullopt for a key no theme defines.
  std::optional<Rgba> color(std::string_view key) const;
  // Like color(), with a visible stand-in for unknown keys.
  Rgba color_or(std::string_view key, Rgba fallback) const { return color(key).value_or(fallback); }
  bool shadow() const { return m_shadow; }

  const std::string& font_family() const { return m_font_family; }
  float font_size() const { return m_font_size; }
  const std::string& mono_font_family() const { return m_mono_font_family; }
  float radius() const { return m_radius; }
  float radius_lg() const { return m_radius_lg; }
  void set_font_family(std::string family) { m_font_family = std::move(family); }
  void set_font_size(float px) { m_font_size = px; }
  void set_mono_font_family(std::string family) { m_mono_font_family = std::move(family); }
  void set_radius(float px) { m_radius = px; }
  void set_radius_lg(float px) { m_radius_lg = px; }

  // Whether interactive components animate their hover and press colours.
  // On by default; an application that wants colours to change at once
  // (a calm utility window, a pixel test) switches it off.
  bool transitions() const { return m_transitions; }
  void set_transitions(bool on) { m_transitions = on; }

  void derive_styles();
  const DerivedStyles& styles() const { return m_styles; }

  using ChangeListener = std::function<void(const Theme&)>;
  void set_change_listener(ChangeListener listener) { m_listener = std::move(listener); }

 private:
  const ThemeRegistry* m_registry;
  ThemeMode m_mode = ThemeMode::Light;
  ThemeConfigPtr m_light_theme;
  ThemeConfigPtr m_dark_theme;
  ThemeColors m_colors;
  bool m_shadow = false;
  std::string m_font_family{kSystemUiFont};
  float m_font_size = 16;
  std::string m_mono_font_family = "monospace";
  float m_radius = 6;
  float m_radius_lg = 8;
  bool m_transitions = true;
  DerivedStyles m_styles;
  ChangeListener m_listener;
};

}  // namespace quillset::kit
