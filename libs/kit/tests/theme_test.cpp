/*
 * Checks Theme against a local registry: it starts from the default light theme, apply_config
 * overlays a config's colours and shadow on the defaults of the config's mode, and derive_styles
 * rebuilds the stylesheet, raises its generation and calls the change listener once.
 */
#include "quillset/kit/theme.h"

#include <gtest/gtest.h>

#include "quillset/kit/theme_registry.h"

namespace quillset::kit {
namespace {

TEST(ThemeTest, StartsWithTheKitDefaultLightTheme) {
  ThemeRegistry registry;
  Theme theme(registry);
  EXPECT_EQ(theme.mode(), ThemeMode::Light);
  EXPECT_EQ(theme.light_theme(), registry.default_light());
  EXPECT_EQ(theme.dark_theme(), registry.default_dark());
  EXPECT_EQ(theme.color("background"), registry.default_light()->colors.find("background"));
  EXPECT_EQ(theme.font_family(), kSystemUiFont);
  EXPECT_TRUE(theme.transitions());
}

TEST(ThemeTest, ApplyingAConfigTakesItsColoursAndShadowOverTheModeDefaults) {
  ThemeRegistry registry;
  ASSERT_TRUE(registry.load_themes_from_json(R"({"name": "S", "author": "T", "themes": [
      {"name": "Partial Dark", "mode": "dark", "shadow": true,
       "colors": {"background": "#0F0D0B", "brand.glow": "#12345678"}},
      {"name": "Flat Light", "mode": "light", "colors": {}}]})"));
  Theme theme(registry);
  // Partial Dark sets only two colours, one of them a key the defaults lack.
  theme.apply_config(*registry.find("Partial Dark"));

  EXPECT_TRUE(theme.shadow());
  EXPECT_EQ(theme.color("background"), Rgba::from_hex("#0F0D0B"));
  EXPECT_EQ(theme.color("brand.glow"), Rgba::from_hex("#12345678"));
  // A key the config leaves out keeps the default of the config's own mode.
  EXPECT_EQ(theme.color("foreground"), registry.default_dark()->colors.find("foreground"));
  EXPECT_EQ(theme.color("no.such.key"), std::nullopt);

  // A later config replaces the earlier overlay entirely: its extra key and shadow are gone and
  // the light defaults return.
  theme.apply_config(*registry.find("Flat Light"));
  EXPECT_FALSE(theme.shadow());
  EXPECT_EQ(theme.color("background"), registry.default_light()->colors.find("background"));
  EXPECT_EQ(theme.color("brand.glow"), std::nullopt);
}

TEST(ThemeTest, DerivingStylesRecomputesThemAndTellsTheListenerOnce) {
  ThemeRegistry registry;
  Theme theme(registry);
  int calls = 0;
  theme.set_change_listener([&](const Theme&) { ++calls; });

  theme.apply_config(*registry.default_dark());
  theme.set_font_family("DejaVu Sans");
  theme.set_font_size(14);
  // Setters and apply_config alone neither notify nor restyle; rem_px keeps its starting 16 until
  // styles are derived.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(theme.styles().rem_px, 16);

  auto generation = theme.styles().generation;
  theme.derive_styles();
  EXPECT_EQ(calls, 1);
  // One derive_styles call means one listener call and a generation exactly one higher.
  EXPECT_EQ(theme.styles().generation, generation + 1);
  EXPECT_EQ(theme.styles().rem_px, 14);
  const auto& css = theme.styles().stylesheet;
  EXPECT_NE(css.find("background-color: " + theme.color("primary.background")->css()), std::string::npos) << css;
  EXPECT_NE(css.find("font-size: 14px"), std::string::npos) << css;
  EXPECT_NE(css.find("font-family: \"DejaVu Sans\""), std::string::npos) << css;

  // Transitions are on by default, so the stylesheet animates background colour.
  EXPECT_NE(css.find("transition: background-color"), std::string::npos) << css;

  // The desktop's own font is left to the toolkit rather than named.
  theme.set_font_family(std::string(kSystemUiFont));
  theme.set_transitions(false);
  theme.derive_styles();
  // With the system font and transitions off, no family is named and transitions are written as
  // none.
  EXPECT_EQ(theme.styles().stylesheet.find("font-family: \".SystemUIFont"), std::string::npos);
  EXPECT_NE(theme.styles().stylesheet.find("transition: none"), std::string::npos);
}

}  // namespace
}  // namespace quillset::kit
