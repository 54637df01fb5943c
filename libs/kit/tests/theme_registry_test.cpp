/*
 * Covers colour parsing and the theme registry: Rgba::from_hex accepts only two hex forms,
 * load_themes_from_json registers a set's themes under exact names and replaces same-named ones in
 * place, and a set that fails to load leaves the registry unchanged. Bundled sets, which may be
 * read only when first needed, must answer lookups and listing as if read on arrival, and each
 * must carry exactly the default theme's colour keys for its mode.
 */
#include "quillset/kit/theme_registry.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillset/kit/bundled_themes.h"
#include "quillset/kit/color.h"

namespace quillset::kit {
namespace {

// Two themes: the light one turns shadow on and has a colour with alpha, the dark one leaves
// shadow out and writes its hex in uppercase.
constexpr std::string_view kTwoThemes = R"json({
  "$schema": "./theme-set.schema.json",
  "name": "Sample",
  "author": "Tests",
  "themes": [
    {"name": "Sample Light", "mode": "light", "shadow": true,
     "colors": {"foreground": "#112233", "background": "#fcfcfb", "selection.background": "#00846540"}},
    {"name": "Sample Dark", "mode": "dark", "colors": {"background": "#0F0D0B"}}
  ]
})json";

TEST(RgbaTest, ParsesOnlyTheTwoHexForms) {
  struct Case {
    std::string_view text;
    std::optional<Rgba> expected;
  };
  // Six digits get full alpha and eight take the last pair as alpha; short forms, a missing hash,
  // odd lengths, non-hex digits, a trailing space and empty text all fail.
  const Case cases[] = {
      {"#FCFCFB", Rgba{0xFC, 0xFC, 0xFB, 0xFF}},
      {"#00846540", Rgba{0x00, 0x84, 0x65, 0x40}},
      {"#abcdef", Rgba{0xAB, 0xCD, 0xEF, 0xFF}},
      {"#00000000", Rgba{0, 0, 0, 0}},
      {"#FFF", std::nullopt},
      {"FCFCFB", std::nullopt},
      {"#FCFCF", std::nullopt},
      {"#FCFCFBA", std::nullopt},
      {"#GGGGGG", std::nullopt},
      {"#FCFCFB ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Rgba::from_hex(c.text), c.expected);
  }
  // hex() writes uppercase, and a colour parsed from six digits prints back in six.
  EXPECT_EQ(Rgba::from_hex("#00846540")->hex(), "#00846540");
  EXPECT_EQ(Rgba::from_hex("#fcfcfb")->hex(), "#FCFCFB");
}

TEST(ThemeRegistryTest, LoadsASetAndFindsThemesByExactName) {
  ThemeRegistry registry;
  ASSERT_TRUE(registry.load_themes_from_json(kTwoThemes));

  auto light = registry.find("Sample Light");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->mode, ThemeMode::Light);
  EXPECT_TRUE(light->shadow);
  // Colours keep the set's order, not an alphabetical one.
  std::vector<std::string> keys;
  for (const auto& [key, color] : light->colors) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"foreground", "background", "selection.background"}));
  // find gives an optional colour, compared here directly with from_hex's result.
  EXPECT_EQ(light->colors.find("background"), Rgba::from_hex("#FCFCFB"));

  auto dark = registry.find("Sample Dark");
  ASSERT_NE(dark, nullptr);
  EXPECT_EQ(dark->mode, ThemeMode::Dark);
  // A theme that leaves out shadow reads it as false.
  EXPECT_FALSE(dark->shadow);

  // Names match exactly: a change of case fails, and the set's own name is not a theme name.
  EXPECT_EQ(registry.find("sample light"), nullptr);
  EXPECT_EQ(registry.find("Sample"), nullptr);
}

TEST(ThemeRegistryTest, HoldsTheKitDefaultsFromTheStart) {
  ThemeRegistry registry;
  ASSERT_NE(registry.find("Default Light"), nullptr);
  ASSERT_NE(registry.find("Default Dark"), nullptr);
  EXPECT_EQ(registry.default_light()->mode, ThemeMode::Light);
  EXPECT_EQ(registry.default_dark()->mode, ThemeMode::Dark);
  // Both built-in defaults hold 59 colour keys.
  EXPECT_EQ(registry.default_light()->colors.size(), 59u);
  EXPECT_EQ(registry.default_dark()->colors.size(), 59u);
}

TEST(ThemeRegistryTest, ARegisteredNameIsReplacedInPlace) {
  ThemeRegistry registry;
  ASSERT_TRUE(registry.load_themes_from_json(kTwoThemes));
  std::size_t count = registry.themes().size();
  ASSERT_TRUE(registry.load_themes_from_json(R"({"name": "Again", "author": "Tests",
      "themes": [{"name": "Sample Light", "mode": "dark", "colors": {}}]})"));
  // Reloading a known name keeps the theme count while the new theme's fields win, here turning
  // its mode to dark.
  EXPECT_EQ(registry.themes().size(), count);
  EXPECT_EQ(registry.find("Sample Light")->mode, ThemeMode::Dark);
}

// Bundled sets are read when first needed; what a lookup sees must be what
// reading every set at once, in registration order, would have given.
TEST(ThemeRegistryTest, BundledSetsReadLaterAnswerAsIfReadAtOnce) {
  // Registers its own One Dark, as light, ahead of the bundled one set that names One Dark too,
  // plus Early Only, which that set does not name.
  const std::string one_dark_too = R"({"name": "Early", "author": "Tests",
      "themes": [{"name": "One Dark", "mode": "light", "colors": {}}, {"name": "Early Only", "mode": "dark"}]})";
  // Loaded after the bundled sets, this replaces the one set's One Light with a dark theme.
  const std::string late = R"({"name": "Late", "author": "Tests",
      "themes": [{"name": "One Light", "mode": "dark", "colors": {}}]})";
  struct Case {
    std::string name;
    std::string lookup;
    std::optional<ThemeMode> mode;  // none: not registered
    bool then_late = false;         // a set that is read at once follows
  };
  const Case cases[] = {
      {"a waiting set replaces an earlier theme of its name", "One Dark", ThemeMode::Dark},
      {"an earlier theme it does not name stays", "Early Only", ThemeMode::Dark},
      {"a later set replaces a waiting set's theme", "One Light", ThemeMode::Dark, true},
      {"a waiting set's own theme", "Gruvbox Light", ThemeMode::Light},
      {"an unknown name", "Solarized", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry per case, so no case sees another's loads or lookups.
    ThemeRegistry registry;
    ASSERT_TRUE(registry.load_themes_from_json(one_dark_too));
    // holds answers for bundled themes as well, and an unknown name stays absent.
    ASSERT_TRUE(registry.load_themes_from_json(bundled_theme_set("one")));
    ASSERT_TRUE(registry.load_themes_from_json(bundled_theme_set("gruvbox")));
    EXPECT_TRUE(registry.holds("Gruvbox Dark"));
    EXPECT_FALSE(registry.holds("Solarized"));
    if (c.then_late) {
      ASSERT_TRUE(registry.load_themes_from_json(late));
    }
    auto theme = registry.find(c.lookup);
    // A theme is expected to be found exactly when the case gives a mode.
    ASSERT_EQ(theme != nullptr, c.mode.has_value());
    if (theme) {
      EXPECT_EQ(theme->mode, *c.mode);
    }
  }

  // Registration order, as if every set had been read when it came.
  ThemeRegistry registry;
  ASSERT_TRUE(registry.load_themes_from_json(bundled_theme_set("one")));
  ASSERT_TRUE(registry.load_themes_from_json(kTwoThemes));
  std::vector<std::string> names;
  for (const auto& theme : registry.themes()) names.push_back(theme->name);
  // The two defaults come first, then each set's themes in set order, as if the bundled set had
  // been read when it was loaded.
  EXPECT_EQ(names, (std::vector<std::string>{"Default Light", "Default Dark", "One Dark", "One Light", "Sample Light",
                                             "Sample Dark"}));
}

TEST(ThemeRegistryTest, ASetThatDoesNotLoadRegistersNothing) {
  struct Case {
    std::string name;
    std::string json;
    std::string error_contains;
  };
  // Half of kTwoThemes cuts the JSON off mid-object, so it cannot parse.
  const std::string truncated(kTwoThemes.substr(0, kTwoThemes.size() / 2));
  // Each case breaks one rule and the message must name it: a million nested brackets still yield
  // the colour-type message naming an array, and a 5000-character colour value is quoted cut short
  // with an ellipsis.
  const std::vector<Case> cases = {
      {"truncated", truncated, "parse error"},
      {"empty", "", "parse error"},
      {"array", "[]", "must be a JSON object"},
      {"no name", R"({"author": "a", "themes": []})", "missing \"name\""},
      {"no author", R"({"name": "n", "themes": []})", "missing \"author\""},
      {"no themes", R"({"name": "n", "author": "a"})", "missing \"themes\""},
      {"themes not array", R"({"name": "n", "author": "a", "themes": {}})", "\"themes\" must be an array"},
      {"bad mode", R"({"name": "n", "author": "a", "themes": [{"name": "T", "mode": "dim"}]})",
       "theme \"T\": unknown mode \"dim\""},
      {"empty theme name", R"({"name": "n", "author": "a", "themes": [{"name": "", "mode": "dark"}]})",
       "must not be empty"},
      {"bad colour, second theme",
       R"({"name": "n", "author": "a", "themes": [{"name": "Fine", "mode": "dark"},
          {"name": "T", "mode": "light", "colors": {"background": "#FFF"}}]})",
       "theme \"T\": colour \"background\" must be"},
      {"colour not a string",
       R"({"name": "n", "author": "a", "themes": [{"name": "T", "mode": "light", "colors": {"ring": 5}}]})",
       "colour \"ring\""},
      {"colour nested a million deep",
       R"({"name": "n", "author": "a", "themes": [{"name": "T", "mode": "light", "colors": {"ring": )" +
           std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}}]}",
       "colour \"ring\" must be \"#RRGGBB\" or \"#RRGGBBAA\", got an array"},
      {"long colour text cut short",
       R"({"name": "n", "author": "a", "themes": [{"name": "T", "mode": "light", "colors": {"ring": ")" +
           std::string(5000, 'x') + R"("}}]})",
       "got \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..."},
      {"shadow not bool",
       R"({"name": "n", "author": "a", "themes": [{"name": "T", "mode": "light", "shadow": "yes"}]})",
       "\"shadow\" must be true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThemeRegistry registry;
    std::size_t before = registry.themes().size();
    auto loaded = registry.load_themes_from_json(c.json);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().display().find(c.error_contains), std::string::npos) << loaded.error().display();
    // Messages must be the registry's own, carrying no raw text from the JSON library's
    // exceptions.
    EXPECT_EQ(loaded.error().display().find("[json.exception"), std::string::npos);
    // Loading is all or nothing: although Fine is valid and comes before the bad second theme,
    // nothing is registered.
    EXPECT_EQ(registry.themes().size(), before);
    EXPECT_EQ(registry.find("Fine"), nullptr);
  }
}

TEST(BundledThemesTest, EverySetLoadsWithTheKitsFullColourSet) {
  struct Case {
    std::string_view key;
    std::vector<std::string> themes;
  };
  const Case cases[] = {
      {"one", {"One Dark", "One Light"}},
      {"catppuccin", {"Catppuccin Latte", "Catppuccin Frappe", "Catppuccin Macchiato", "Catppuccin Mocha"}},
      {"gruvbox", {"Gruvbox Dark", "Gruvbox Light"}},
      {"tokyonight", {"Tokyo Night", "Tokyo Night Storm", "Tokyo Night Moon", "Tokyo Night Day"}},
  };
  // There are exactly four bundled sets, listed by key in this order.
  ASSERT_EQ(bundled_theme_sets().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(bundled_theme_sets()[i].key, c.key);
    // Lookup by key returns the same JSON text the list holds.
    EXPECT_EQ(bundled_theme_set(c.key), bundled_theme_sets()[i].json);

    auto set = parse_theme_set(bundled_theme_set(c.key));
    ASSERT_TRUE(set) << set.error().display();
    std::vector<std::string> names;
    for (const auto& theme : set->themes) {
      names.push_back(theme->name);
      // Same keys as the kit's own theme of that mode, so nothing falls back.
      ThemeRegistry registry;
      // A fresh registry supplies the default theme of the same mode as the reference key set.
      const auto& reference = theme->mode == ThemeMode::Dark ? registry.default_dark() : registry.default_light();
      std::set<std::string> expected, actual;
      for (const auto& [key, color] : reference->colors) expected.insert(key);
      for (const auto& [key, color] : theme->colors) actual.insert(key);
      EXPECT_EQ(actual, expected) << theme->name;
    }
    EXPECT_EQ(names, c.themes);
  }
  // An unknown key yields empty JSON text.
  EXPECT_TRUE(bundled_theme_set("solarized").empty());
}

}  // namespace
}  // namespace quillset::kit
