#include "stylesheet.h"

#include <fmt/format.h>

namespace quillset::kit::detail {
namespace {

class Sheet {
 public:
  explicit Sheet(const Theme& theme) : m_theme(theme) {}

  // A key missing from every theme shows as magenta, so it stands out.
  std::string color(std::string_view key) const { return m_theme.color_or(key, Rgba{0xFF, 0x00, 0xFF, 0xFF}).css(); }

  void rule(std::string_view selector, std::string_view declarations) {
    m_css += fmt::format("{} {{ {} }}\n", selector, declarations);
  }

  std::string take() { return std::move(m_css); }

 private:
  const Theme& m_theme;
  std::string m_css;
};

struct VariantKeys {
  std::string_view css_class;
  std::string_view background;
  std::string_view foreground;
  std::string_view hover;
  std::string_view active;
};

// The UI layer tags each button with its variant and size classes.
constexpr VariantKeys kVariants[] = {
    {"primary", "primary.background", "primary.foreground", "primary.hover.background", "primary.active.background"},
    {"secondary", "secondary.background", "secondary.foreground", "secondary.hover.background",
     "secondary.active.background"},
    {"danger", "danger.background", "danger.foreground", "danger.hover.background", "danger.active.background"},
};

}  // namespace

DerivedStyles derive_styles(const Theme& theme, std::uint64_t generation) {
  DerivedStyles styles;
  styles.rem_px = theme.font_size();
  styles.mono_font_size_px = theme.font_size() - 2;
  styles.generation = generation;

  Sheet sheet(theme);
  // The desktop's own UI font is what GTK uses when no family is named.
  std::string font = fmt::format("font-size: {}px;", theme.font_size());
  if (theme.font_family() != kSystemUiFont) font += fmt::format(" font-family: \"{}\";", theme.font_family());
  sheet.rule("window", fmt::format("{} color: {};", font, sheet.color("foreground")));
  sheet.rule(".monospace", fmt::format("font-family: \"{}\"; font-size: {}px;", theme.mono_font_family(),
                                       styles.mono_font_size_px));
  sheet.rule("selection", fmt::format("background-color: {};", sheet.color("selection.background")));
  // Without a compositor GTK draws client-side decorations as a solid frame
  // (its resize border) in the toolkit theme's colours, which stay light in a
  // dark kit theme; paint that frame from the kit theme instead.
  sheet.rule("window.solid-csd",
             fmt::format("background-color: {0}; border-color: {1}; box-shadow: inset 0 0 0 4px {1}, inset 0 0 0 3px {2};",
                         sheet.color("background"), sheet.color("border"), sheet.color("title_bar.background")));

  const std::string transition =
      theme.transitions() ? "transition: background-color 120ms ease-out, color 120ms ease-out;" : "transition: none;";
  // Start buttons from a flat slate: the toolkit theme's gradients, borders
  // and minimum sizes would fight the kit's own metrics.
  sheet.rule("button.quillset-button, button.quillset-window-control",
             fmt::format("background-image: none; border: none; box-shadow: none; text-shadow: none; "
                         "min-height: 0; min-width: 0; outline-color: {}; {}",
                         sheet.color("ring"), transition));
  for (const auto& v : kVariants) {
    const std::string shadow = theme.shadow() ? "box-shadow: 0 1px 2px rgba(0,0,0,0.12);" : "";
    sheet.rule(fmt::format("button.quillset-button.{}", v.css_class),
               fmt::format("background-color: {}; color: {}; {}", sheet.color(v.background), sheet.color(v.foreground),
                           shadow));
    sheet.rule(fmt::format("button.quillset-button.{}:hover", v.css_class),
               fmt::format("background-color: {};", sheet.color(v.hover)));
    sheet.rule(fmt::format("button.quillset-button.{}:active", v.css_class),
               fmt::format("background-color: {};", sheet.color(v.active)));
  }
  sheet.rule("button.quillset-button.ghost",
             fmt::format("background-color: transparent; color: {};", sheet.color("foreground")));
  sheet.rule("button.quillset-button.ghost:hover",
             fmt::format("background-color: {};", sheet.color("list.hover.background")));
  sheet.rule("button.quillset-button.ghost:active",
             fmt::format("background-color: {};", sheet.color("secondary.active.background")));
  sheet.rule("button.quillset-button:disabled", "opacity: 0.5;");
  sheet.rule("button.quillset-button:focus-visible",
             fmt::format("outline: 2px solid {}; outline-offset: 2px;", sheet.color("ring")));

  sheet.rule("button.quillset-window-control",
             fmt::format("background-color: transparent; padding: 2px; border-radius: {}px;", theme.radius()));
  sheet.rule("button.quillset-window-control:hover",
             fmt::format("background-color: {};", sheet.color("secondary.hover.background")));
  sheet.rule("button.quillset-window-control:active",
             fmt::format("background-color: {};", sheet.color("secondary.active.background")));
  sheet.rule("button.quillset-window-control#kit-window-close:hover",
             fmt::format("background-color: {};", sheet.color("danger.background")));

  styles.stylesheet = sheet.take();
  return styles;
}

}  // namespace quillset::kit::detail
