/*
 * AppAssets answers paths from its own fixed table of icons and hands every other path to the
 * kit's embedded assets. load returns a result whose error means a miss and whose value is an
 * optional asset; an empty path gives an empty value. The tests pin the byte size and single-line
 * SVG shape of each own icon and require that these come as borrowed bytes. They also check that
 * the own lookup is exact while the kit also takes backslashes, and that listing puts the kit's
 * paths before the table's.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app_assets.h"
#include "quillset/kit/embedded_assets.h"
#include "ui/platform_waitlist_shell/platform_waitlist_shell.h"

namespace quillset_desktop {
namespace {

// Each path is paired with the exact byte length load must return; this order is also the order
// list must give for the own icons.
const std::vector<std::pair<std::string, std::size_t>> kOwnIcons = {
    {"icons/phosphor/arrow-clockwise.svg", 295},
    {"icons/phosphor/arrow-right.svg", 239},
    {"icons/phosphor/plus.svg", 208},
    {"icons/phosphor/books.svg", 622},
    {"icons/phosphor/camera.svg", 493},
    {"icons/phosphor/clock-counter-clockwise.svg", 408},
    {"icons/phosphor/copy.svg", 276},
    // The current Phosphor glyph; 14 bytes shorter than the 368 of the
    // glyph this table was first written for (no published package version
    // carries that one).
    {"icons/phosphor/dots-six-vertical.svg", 354},
    {"icons/phosphor/envelope.svg", 333},
    {"icons/phosphor/gear.svg", 1866},
    {"icons/phosphor/house.svg", 353},
    {"icons/phosphor/magnifying-glass.svg", 241},
    {"icons/phosphor/shield-check.svg", 528},
    {"icons/phosphor/sparkle.svg", 659},
    {"icons/phosphor/squares-four.svg", 531},
    {"icons/phosphor/terminal.svg", 241},
    {"icons/phosphor/translate.svg", 604},
    {"icons/phosphor/warning-circle.svg", 287},
    {"icons/phosphor/x.svg", 285},
};

constexpr std::string_view kEnvelope = "icons/phosphor/envelope.svg";

TEST(AppAssets, ServesEveryOwnIconAsOneSvgLineFromStaticData) {
  AppAssets assets;
  for (const auto& [path, size] : kOwnIcons) {
    SCOPED_TRACE(path);
    auto loaded = assets.load(path);
    ASSERT_TRUE(loaded.has_value());
    // The outer check is that load did not fail; the inner one is that an asset was found at all.
    ASSERT_TRUE(loaded->has_value());
    const auto& bytes = **loaded;
    EXPECT_EQ(bytes.size(), size);
    EXPECT_TRUE(bytes.is_borrowed());
    const std::string_view svg = bytes.as_text();
    EXPECT_TRUE(svg.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256"><path fill="currentColor" d=")"));
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
    // The first newline sitting at the last index means the trailing one is the only newline, so
    // every icon is a single line.
    EXPECT_EQ(svg.find('\n'), svg.size() - 1);
  }
}

// The view names its icons by path; each of them must be one the asset
// source serves, and no two may show the same glyph.
TEST(AppAssets, ServesEveryIconTheShellShows) {
  using ui::platform_waitlist_shell::ShellIcon;
  AppAssets assets;
  std::vector<std::string> seen;
  for (const ShellIcon icon : {ShellIcon::Envelope, ShellIcon::Camera, ShellIcon::Copy, ShellIcon::ArrowClockwise,
                               ShellIcon::Sparkle, ShellIcon::WarningCircle}) {
    const std::string_view path = ui::platform_waitlist_shell::shell_icon_path(icon);
    SCOPED_TRACE(path);
    auto loaded = assets.load(path);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(loaded->has_value());
    const std::string svg((*loaded)->as_text());
    EXPECT_TRUE(svg.starts_with("<svg "));
    // Each glyph's text is checked against all earlier ones, so two shell icons that map onto the
    // same SVG would fail here.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), svg), seen.end());
    seen.push_back(svg);
  }
}

TEST(AppAssets, EverythingElseGoesToTheKit) {
  AppAssets assets;
  struct Case {
    const char* name;
    std::string path;
    bool found;  // a kit asset answers
  };
  const std::string upper = "icons/phosphor/Envelope.svg";
  // Neither a capitalised nor a backslashed form of an own icon is found, while the kit resolves
  // its icon written with backslashes, so only the kit's lookup rewrites separators.
  const std::string backslashed = R"(icons\phosphor\envelope.svg)";
  const std::vector<Case> cases = {
      {"case-sensitive miss", upper, false},
      {"backslashes are not an own icon", backslashed, false},
      {"a kit icon", "icons/loader.svg", true},
      {"a kit icon written with backslashes", R"(icons\loader.svg)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = assets.load(c.path);
    if (c.found) {
      ASSERT_TRUE(loaded.has_value());
      ASSERT_TRUE(loaded->has_value());
      auto kit = quillset::kit::embedded_assets().load(c.path);
      ASSERT_TRUE(kit.has_value() && kit->has_value());
      // Equal sizes with the kit's own answer show that the bytes came from the kit rather than
      // from the own table.
      EXPECT_EQ((*loaded)->size(), (*kit)->size());
    } else {
      ASSERT_FALSE(loaded.has_value());
      // For the capitalised case this reads: could not find asset at path
      // "icons/phosphor/Envelope.svg".
      EXPECT_EQ(loaded.error().display(), "could not find asset at path \"" + c.path + "\"");
    }
  }
}

TEST(AppAssets, EmptyPathIsNoAssetAndNoError) {
  AppAssets assets;
  // An empty path is a success holding no asset, unlike an unknown path, which is an error.
  auto loaded = assets.load("");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

TEST(AppAssets, ListsKitAssetsFirstThenOwnIconsInTableOrder) {
  AppAssets assets;
  std::vector<std::string> own;
  for (const auto& [path, size] : kOwnIcons) own.push_back(path);
  // Listing under the own prefix gives exactly the table, so the kit holds nothing there.
  EXPECT_EQ(assets.list("icons/phosphor/"), own);

  std::vector<std::string> all = quillset::kit::embedded_assets().list("");
  all.insert(all.end(), own.begin(), own.end());
  EXPECT_EQ(assets.list(""), all);
  EXPECT_TRUE(assets.list("nothing/").empty());
}

}  // namespace
}  // namespace quillset_desktop
