/*
 * Tests the theme catalog in five groups. The program's own JSON theme set is checked colour by
 * colour against kColorRows. Error and mode texts are checked. lookup_theme is checked for exact
 * name and mode, and resolve_theme for its fallback and single warning. apply_theme_catalog is
 * driven through FakeWindow, which reports an appearance and counts redraws. Log output is caught
 * by CapturedEvents and checked for exact messages, targets and field order. Most apply tests
 * build a fresh registry and theme. One reuses them across calls to show that sets are registered
 * once, while colours still follow the window's appearance on every call.
 */
#include "ui/theme_catalog/theme_catalog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillset/kit/bundled_themes.h"
#include "quillset/kit/theme.h"
#include "quillset/kit/theme_registry.h"
#include "quillset/logging/testing/captured_events.h"

namespace quillset_desktop::ui::theme_catalog {
namespace {

namespace kit = quillset::kit;
using quillset::logging::Level;
using quillset::logging::testing::CapturedEvent;
using quillset::logging::testing::CapturedEvents;

// The error that apply_theme_catalog logs when any step fails. Its fields are checked by
// expect_apply_error.
constexpr std::string_view kApplyFailed = "Failed to apply the system appearance to the waitlist shell";
// The warning that resolve_theme logs when it falls back.
constexpr std::string_view kResolveWarning = "Saved theme not found; applied the default";

// One colour key with its hex value in the light theme and in the dark theme. Eight-digit values
// carry alpha.
struct ColorRow {
  std::string_view key;
  std::string_view light;
  std::string_view dark;
};

// The program's colours, key by key, in the order the set must list them.
constexpr ColorRow kColorRows[] = {
      {"background", "#FCFCFB", "#0F0D0B"},
      {"foreground", "#2D2821", "#E7E4E0"},
      {"border", "#D9D7D5", "#302D2B"},
      {"ring", "#008465", "#009C7B"},
      {"caret", "#008465", "#009C7B"},
      {"accent.background", "#EFEEED", "#171614"},
      {"accent.foreground", "#2D2821", "#E7E4E0"},
      {"muted.background", "#E6E4E2", "#1C1A18"},
      {"muted.foreground", "#615D57", "#83807B"},
      {"sidebar.background", "#F6F5F4", "#060605"},
      {"sidebar.border", "#D9D7D5", "#2B2826"},
      {"sidebar.foreground", "#2D2821", "#E7E4E0"},
      {"popover.background", "#FCFCFB", "#151311"},
      {"popover.foreground", "#2D2821", "#E7E4E0"},
      {"title_bar.background", "#F6F5F4", "#060605"},
      {"title_bar.border", "#D9D7D5", "#2B2826"},
      {"primary.background", "#008465", "#009C7B"},
      {"primary.foreground", "#FFFFFF", "#060606"},
      {"primary.hover.background", "#006950", "#007C62"},
      {"primary.active.background", "#005842", "#006852"},
      {"secondary.background", "#FCFCFB", "#171614"},
      {"secondary.foreground", "#2D2821", "#E7E4E0"},
      {"secondary.hover.background", "#EFEEED", "#211F1D"},
      {"secondary.active.background", "#E6E4E2", "#2B2826"},
      {"danger.background", "#CF4040", "#D24C49"},
      {"danger.foreground", "#FFFFFF", "#FFFFFF"},
      {"danger.hover.background", "#A73231", "#A93C39"},
      {"danger.active.background", "#8D2928", "#8F312F"},
      {"success.background", "#31983D", "#409D48"},
      {"success.foreground", "#FFFFFF", "#060606"},
      {"success.hover.background", "#26792F", "#327D38"},
      {"success.active.background", "#1E6626", "#29692E"},
      {"warning.background", "#D9A514", "#DDB049"},
      {"warning.foreground", "#2D2821", "#0B0B0B"},
      {"warning.hover.background", "#AF840E", "#B28D39"},
      {"warning.active.background", "#936F0A", "#96772F"},
      {"info.background", "#4678CC", "#5685D4"},
      {"info.foreground", "#FFFFFF", "#FFFFFF"},
      {"link", "#00503C", "#00A88B"},
      {"list.hover.background", "#EFEEED", "#171614"},
      {"selection.background", "#00846540", "#009C7B4D"},
      {"scrollbar.thumb.background", "#BFBDBC", "#3C3A37"},
      {"switch.background", "#BFBDBC", "#35322F"},
      {"switch.thumb.background", "#FFFFFF", "#E7E4E0"},
      {"tab_bar.segmented.background", "#E6E4E2", "#171614"},
      {"tab.active.background", "#FCFCFB", "#2B2826"},
      {"tab.foreground", "#615D57", "#928F8A"},
      {"tab.active.foreground", "#2D2821", "#E7E4E0"},
      {"skeleton.background", "#E6E4E2", "#1C1A18"},
      {"group_box.background", "#FCFCFB", "#13110F"},
      {"base.red", "#C53637", "#DC655F"},
      {"base.green", "#31983D", "#67B36A"},
      {"base.yellow", "#D9A514", "#E1B75C"},
      {"base.blue", "#2971C6", "#5591DD"},
      {"base.cyan", "#009696", "#41B2B2"},
      {"base.magenta", "#A04C9A", "#BB70B5"},
      {"list.active.background", "#0084651F", "#009C7B26"},
      {"list.active.border", "#008465", "#009C7B"},
      {"scrollbar.background", "#00000000", "#00000000"},
};

// Stands in for a real window. Tests change its appearance between apply calls. redraws shows
// whether an apply call got as far as asking for a redraw.
class FakeWindow : public detail::ThemedWindow {
 public:
  explicit FakeWindow(detail::Appearance appearance) : m_appearance(appearance) {}
  detail::Appearance appearance() const override { return m_appearance; }
  void request_redraw() override { ++redraws; }
  void set_appearance(detail::Appearance appearance) { m_appearance = appearance; }

  int redraws = 0;

 private:
  detail::Appearance m_appearance;
};

// Replaces every occurrence from left to right and resumes after the inserted text, so text
// brought in by `to` is not scanned again. For example, replaced("aa", "a", "ab") gives "abab".
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The catalog's sets with the own set's text replaced.
std::vector<ThemeSetSource> sets_with_own(std::string_view own_json) {
  // The copy keeps catalog order with the program's own set at index 0; only that entry's text is
  // swapped.
  std::vector<ThemeSetSource> sets(catalog_theme_sets().begin(), catalog_theme_sets().end());
  sets[0].json = own_json;
  return sets;
}

// Keeps only Error-level events, so warnings such as resolve's fallback do not count.
std::vector<CapturedEvent> errors_of(const CapturedEvents& events) {
  std::vector<CapturedEvent> errors;
  for (auto& event : events.all()) {
    if (event.level == Level::Error) errors.push_back(event);
  }
  return errors;
}

// Requires exactly one error, from target quillset_desktop, with fields named in the order
// operation, error.
void expect_apply_error(const CapturedEvents& events, std::string_view error_text) {
  auto errors = errors_of(events);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, "quillset_desktop");
  EXPECT_EQ(errors[0].message, kApplyFailed);
  EXPECT_EQ(errors[0].field_names(), (std::vector<std::string>{"operation", "error"}));
  EXPECT_EQ(errors[0].field("operation"), "waitlist_shell_theme");
  EXPECT_EQ(errors[0].field("error"), std::string(error_text));
}

TEST(ThemeCatalogTest, OwnThemeSetHoldsExactlyTheProgramsColours) {
  auto set = kit::parse_theme_set(kQuillsetThemeSet);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->name, "Quillset");
  EXPECT_EQ(set->author, "Quillset");
  // "$schema" is checked in the raw text, not in the parsed set.
  EXPECT_NE(kQuillsetThemeSet.find("\"$schema\""), std::string_view::npos);
  ASSERT_EQ(set->themes.size(), 2u);

  struct Case {
    std::string_view name;
    kit::ThemeMode mode;
    // Pointer to the ColorRow member holding this theme's value, so one loop serves both columns.
    std::string_view ColorRow::*column;
  };
  const Case cases[] = {{"Quillset Light", kit::ThemeMode::Light, &ColorRow::light},
                        {"Quillset Dark", kit::ThemeMode::Dark, &ColorRow::dark}};
  // Themes are matched by index, so the set must list light before dark.
  for (std::size_t t = 0; t < std::size(cases); ++t) {
    const auto& c = cases[t];
    const auto& theme = *set->themes[t];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(theme.name, c.name);
    EXPECT_EQ(theme.mode, c.mode);
    EXPECT_TRUE(theme.shadow);
    ASSERT_EQ(theme.colors.size(), std::size(kColorRows));
    std::size_t i = 0;
    // Colours are compared in stored order against the rows, so a reordered key fails as well as a
    // changed value.
    for (const auto& [key, color] : theme.colors) {
      const ColorRow& row = kColorRows[i++];
      EXPECT_EQ(key, row.key);
      EXPECT_EQ(color, kit::Rgba::from_hex(row.*c.column)) << key;
    }
  }
}

TEST(ThemeCatalogTest, ErrorTextsAndModeTexts) {
  EXPECT_EQ(theme_mode_name(ThemeMode::Light), "light");
  EXPECT_EQ(theme_mode_name(ThemeMode::Dark), "dark");
  // The enum values are pinned to 0 and 1.
  EXPECT_EQ(static_cast<int>(ThemeMode::Light), 0);
  EXPECT_EQ(static_cast<int>(ThemeMode::Dark), 1);

  struct Case {
    ThemeError error;
    std::string_view text;
  };
  const Case cases[] = {
      {ThemeError::load("gruvbox", "parse error at line 1, column 2: bad"),
       "failed to load quillset-kit theme gruvbox: parse error at line 1, column 2: bad"},
      {ThemeError::unknown("Quillset Sepia"), "unknown theme: Quillset Sepia"},
      {ThemeError::mode_mismatch("Quillset Light", ThemeMode::Light, ThemeMode::Dark),
       "theme Quillset Light has dark mode but light mode was expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(theme_error_display(c.error), c.text);
  }
}

TEST(ThemeCatalogTest, LookupMatchesExactNameAndMode) {
  kit::ThemeRegistry registry;
  ASSERT_TRUE(registry.load_themes_from_json(kQuillsetThemeSet));

  auto found = lookup_theme(registry, "Quillset Dark", ThemeMode::Dark);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->name, "Quillset Dark");

  struct Case {
    std::string_view name;
    ThemeMode mode;
    ThemeError::Kind kind;
    std::string_view text;
  };
  // Name matching is case-sensitive. An empty name is Unknown. The right name with the wrong mode
  // is ModeMismatch, and its text names the theme's actual mode first.
  const Case cases[] = {
      {"quillset dark", ThemeMode::Dark, ThemeError::Kind::Unknown, "unknown theme: quillset dark"},
      {"", ThemeMode::Light, ThemeError::Kind::Unknown, "unknown theme: "},
      {"Quillset Dark", ThemeMode::Light, ThemeError::Kind::ModeMismatch,
       "theme Quillset Dark has dark mode but light mode was expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = lookup_theme(registry, c.name, c.mode);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().display(), c.text);
  }
}

TEST(ThemeCatalogTest, ResolveWarnsOnceAndFallsBack) {
  kit::ThemeRegistry registry;
  ASSERT_TRUE(registry.load_themes_from_json(kQuillsetThemeSet));

  {
    CapturedEvents events;
    auto found = resolve_theme(registry, "Quillset Light", "Quillset Dark", ThemeMode::Light);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->name, "Quillset Light");
    // No event at all is logged when the requested theme resolves.
    EXPECT_TRUE(events.all().empty());
  }

  CapturedEvents events;
  // An unknown request falls back to the second name and logs one Warn with five fields, in this
  // order.
  auto fallback = resolve_theme(registry, "Solarized", "Quillset Light", ThemeMode::Light);
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)->name, "Quillset Light");
  auto warnings = events.with_message(kResolveWarning);
  ASSERT_EQ(warnings.size(), 1u);
  const auto& warning = warnings[0];
  EXPECT_EQ(warning.level, Level::Warn);
  EXPECT_EQ(warning.target, "quillset_desktop::ui::theme_catalog");
  EXPECT_EQ(warning.field_names(),
            (std::vector<std::string>{"operation", "requested", "fallback", "error", "user_event"}));
  EXPECT_EQ(warning.field("operation"), "theme_resolve");
  EXPECT_EQ(warning.field("requested"), "Solarized");
  EXPECT_EQ(warning.field("fallback"), "Quillset Light");
  EXPECT_EQ(warning.field("error"), "unknown theme: Solarized");
  EXPECT_EQ(warning.field("user_event"), "Saved theme \"Solarized\" is unavailable; using \"Quillset Light\".");

  // A failing fallback is returned as it comes, the first failure dropped.
  auto neither = resolve_theme(registry, "Solarized", "Quillset Dark", ThemeMode::Light);
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().display(), "theme Quillset Dark has dark mode but light mode was expected");
}

TEST(ThemeCatalogTest, AppliesTheThemeOfTheWindowsAppearanceWithFontsAndRadii) {
  struct Case {
    std::string_view name;
    detail::Appearance appearance;
    kit::ThemeMode mode;
    std::string_view background;
    std::string_view selection;
  };
  const Case cases[] = {
      {"light", detail::Appearance::Light, kit::ThemeMode::Light, "#FCFCFB", "#00846540"},
      {"vibrant light", detail::Appearance::VibrantLight, kit::ThemeMode::Light, "#FCFCFB", "#00846540"},
      {"dark", detail::Appearance::Dark, kit::ThemeMode::Dark, "#0F0D0B", "#009C7B4D"},
      {"vibrant dark", detail::Appearance::VibrantDark, kit::ThemeMode::Dark, "#0F0D0B", "#009C7B4D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedEvents events;
    kit::ThemeRegistry registry;
    kit::Theme theme(registry);
    int restyles = 0;
    theme.set_change_listener([&](const kit::Theme&) { ++restyles; });
    FakeWindow window(c.appearance);

    // Both vibrant appearances map to the plain mode of the same lightness.
    detail::apply_theme_catalog(window, registry, theme, catalog_theme_sets());

    EXPECT_EQ(theme.mode(), c.mode);
    EXPECT_EQ(theme.light_theme()->name, "Quillset Light");
    EXPECT_EQ(theme.dark_theme()->name, "Quillset Dark");
    EXPECT_EQ(theme.color("background"), kit::Rgba::from_hex(c.background));
    EXPECT_EQ(theme.color("selection.background"), kit::Rgba::from_hex(c.selection));
    EXPECT_TRUE(theme.shadow());
    EXPECT_EQ(theme.font_family(), ".SystemUIFont");
    EXPECT_EQ(theme.font_size(), 14);
    EXPECT_EQ(theme.mono_font_family(), "DejaVu Sans Mono");
    EXPECT_EQ(theme.radius(), 6);
    EXPECT_EQ(theme.radius_lg(), 8);
    EXPECT_FALSE(theme.transitions());
    EXPECT_EQ(theme.styles().rem_px, 14);
    // One apply fires the theme's change listener twice and asks the window to redraw once.
    EXPECT_EQ(restyles, 2);
    EXPECT_EQ(window.redraws, 1);
    EXPECT_TRUE(events.all().empty());
  }
}

TEST(ThemeCatalogTest, RegistersEverySetOnceAndSwapsColoursOnAppearanceChange) {
  kit::ThemeRegistry registry;
  kit::Theme theme(registry);
  FakeWindow window(detail::Appearance::Light);
  detail::apply_theme_catalog(window, registry, theme, catalog_theme_sets());

  for (auto name : {"Quillset Light", "Quillset Dark", "One Dark", "One Light", "Catppuccin Latte",
                    "Catppuccin Mocha", "Gruvbox Dark", "Gruvbox Light", "Tokyo Night", "Tokyo Night Day",
                    "Default Light", "Default Dark"}) {
    EXPECT_NE(registry.find(name), nullptr) << name;
  }
  const std::size_t registered = registry.themes().size();

  // A second run must not register again: a broken own set would fail it.
  CapturedEvents events;
  // "{" cannot be parsed. The second run therefore logs no error only if it skips registration
  // altogether.
  auto broken = sets_with_own("{");
  window.set_appearance(detail::Appearance::Dark);
  detail::apply_theme_catalog(window, registry, theme, broken);
  EXPECT_TRUE(errors_of(events).empty());
  EXPECT_EQ(registry.themes().size(), registered);
  EXPECT_EQ(theme.mode(), kit::ThemeMode::Dark);
  EXPECT_EQ(theme.color("background"), kit::Rgba::from_hex("#0F0D0B"));

  window.set_appearance(detail::Appearance::Light);
  detail::apply_theme_catalog(window, registry, theme, broken);
  EXPECT_EQ(theme.color("background"), kit::Rgba::from_hex("#FCFCFB"));
  // Three apply calls, three redraws: every successful apply redraws once, even when nothing is
  // registered.
  EXPECT_EQ(window.redraws, 3);
}

TEST(ThemeCatalogTest, ATruncatedOwnSetAppliesNothingAndIsRetriedNextTime) {
  kit::ThemeRegistry registry;
  kit::Theme theme(registry);
  // Captured from a fresh theme before any apply, to show the failure leaves it untouched.
  const auto background_before = theme.color("background");
  FakeWindow window(detail::Appearance::Dark);
  // The first 200 characters of the own set, so its JSON is cut off.
  const std::string truncated(kQuillsetThemeSet.substr(0, 200));

  {
    CapturedEvents events;
    detail::apply_theme_catalog(window, registry, theme, sets_with_own(truncated));
    auto errors = errors_of(events);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, kApplyFailed);
    EXPECT_EQ(errors[0].target, "quillset_desktop");
    EXPECT_EQ(errors[0].field("error")->rfind("failed to load quillset-kit theme quillset: ", 0), 0u)
        << *errors[0].field("error");
  }
  // The own set is first, so its failure stops registration before any bundled set is loaded.
  EXPECT_EQ(registry.find("One Dark"), nullptr);
  EXPECT_EQ(registry.find("Quillset Light"), nullptr);
  EXPECT_EQ(theme.mode(), kit::ThemeMode::Light);
  // The theme keeps its defaults: the registry's default light theme, font size 16 and transitions
  // on.
  EXPECT_EQ(theme.light_theme(), registry.default_light());
  EXPECT_EQ(theme.color("background"), background_before);
  EXPECT_EQ(theme.font_size(), 16);
  EXPECT_TRUE(theme.transitions());
  EXPECT_EQ(window.redraws, 0);

  CapturedEvents events;
  // A failed run does not count as registered, so a later run with good sets registers them all
  // and applies.
  detail::apply_theme_catalog(window, registry, theme, catalog_theme_sets());
  EXPECT_TRUE(errors_of(events).empty());
  EXPECT_NE(registry.find("One Dark"), nullptr);
  EXPECT_EQ(theme.color("background"), kit::Rgba::from_hex("#0F0D0B"));
  EXPECT_EQ(window.redraws, 1);
}

TEST(ThemeCatalogTest, AFailingLaterSetKeepsTheEarlierOnesAndStopsRegistration) {
  kit::ThemeRegistry registry;
  kit::Theme theme(registry);
  FakeWindow window(detail::Appearance::Light);
  std::vector<ThemeSetSource> sets(catalog_theme_sets().begin(), catalog_theme_sets().end());
  // Index 3 is the Gruvbox set, now missing "author". Sets 0 to 2 stay registered and the ones
  // after it are never loaded.
  sets[3].json = "{\"name\": \"Gruvbox\"}";

  CapturedEvents events;
  detail::apply_theme_catalog(window, registry, theme, sets);
  expect_apply_error(events, "failed to load quillset-kit theme gruvbox: theme set: missing \"author\"");
  EXPECT_NE(registry.find("Quillset Light"), nullptr);
  EXPECT_NE(registry.find("One Dark"), nullptr);
  EXPECT_NE(registry.find("Catppuccin Mocha"), nullptr);
  EXPECT_EQ(registry.find("Tokyo Night"), nullptr);
  EXPECT_EQ(window.redraws, 0);
}

TEST(ThemeCatalogTest, SwappedModesWarnThenFailWithTheMismatch) {
  // Three passes through the placeholder "@" swap light and dark without the second pass undoing
  // the first.
  std::string swapped = replaced(std::string(kQuillsetThemeSet), "\"mode\": \"light\"", "\"mode\": \"@\"");
  swapped = replaced(swapped, "\"mode\": \"dark\"", "\"mode\": \"light\"");
  swapped = replaced(swapped, "\"mode\": \"@\"", "\"mode\": \"dark\"");
  ASSERT_NE(swapped, kQuillsetThemeSet);

  kit::ThemeRegistry registry;
  kit::Theme theme(registry);
  FakeWindow window(detail::Appearance::Light);
  CapturedEvents events;
  detail::apply_theme_catalog(window, registry, theme, sets_with_own(swapped));

  constexpr std::string_view kMismatch = "theme Quillset Light has dark mode but light mode was expected";
  auto all = events.all();
  // Exactly two events, in order. First is resolve's warning, where requested and fallback are the
  // same name and both fail. Then apply logs the mismatch as its error, with no theme applied and
  // no redraw.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].level, Level::Warn);
  EXPECT_EQ(all[0].message, kResolveWarning);
  EXPECT_EQ(all[0].field("error"), std::string(kMismatch));
  EXPECT_EQ(all[0].field("requested"), "Quillset Light");
  EXPECT_EQ(all[0].field("fallback"), "Quillset Light");
  expect_apply_error(events, kMismatch);
  EXPECT_EQ(theme.light_theme(), registry.default_light());
  EXPECT_EQ(window.redraws, 0);
}

}  // namespace
}  // namespace quillset_desktop::ui::theme_catalog
