/*
 * Exercises the kit's embedded asset table: each icon loads as borrowed SVG text; lookup has set
 * answers for empty, backslashed, miscased and absent paths; and paths are listed by prefix in
 * table order.
 */
#include "quillset/kit/embedded_assets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillset::kit {
namespace {


TEST(EmbeddedAssetsTest, ServesTheKitIconsByPath) {
  for (auto path : {icon_paths::kLoader, icon_paths::kCircleCheck, icon_paths::kWindowMinimize,
                    icon_paths::kWindowMaximize, icon_paths::kWindowRestore, icon_paths::kWindowClose}) {
    SCOPED_TRACE(path);
    auto loaded = embedded_assets().load(path);
    // The outer result fails only on a miss; an empty inner value is how the empty path is
    // answered further down.
    ASSERT_TRUE(loaded) << loaded.error().display();
    ASSERT_TRUE(loaded->has_value());
    std::string svg(loaded->value().as_text());
    // The test expects the bytes to be borrowed from the embedded table, not owned by the result.
    EXPECT_TRUE(loaded->value().is_borrowed());
    // Tinted by the UI layer through the current colour.
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"currentColor\""), std::string::npos);
    EXPECT_EQ(svg.back(), '\n');
  }
}

TEST(EmbeddedAssetsTest, FollowsTheLookupRules) {
  auto empty = embedded_assets().load("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());

  auto backslashed = embedded_assets().load("icons\\loader.svg");
  ASSERT_TRUE(backslashed);
  ASSERT_TRUE(backslashed->has_value());
  // Comparing data pointers rather than contents shows both spellings resolve to the very same
  // stored entry.
  EXPECT_EQ(backslashed->value().bytes().data(), embedded_assets().load("icons/loader.svg")->value().bytes().data());

  struct Case {
    std::string_view path;
    std::string_view error;
  };
  // Lookup is exact and case-sensitive: nested folders, a backslashed missing file and a bare
  // folder prefix all fail, and the message quotes the path as given, backslash included.
  const Case misses[] = {
      {"icons/Loader.svg", "could not find asset at path \"icons/Loader.svg\""},
      {"icons/phosphor/envelope.svg", "could not find asset at path \"icons/phosphor/envelope.svg\""},
      {"icons\\missing.svg", "could not find asset at path \"icons\\missing.svg\""},
      {"icons/", "could not find asset at path \"icons/\""},
  };
  for (const auto& c : misses) {
    SCOPED_TRACE(c.path);
    auto loaded = embedded_assets().load(c.path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), c.error);
  }
}

TEST(EmbeddedAssetsTest, ListsPathsByPrefixInTableOrder) {
  const std::vector<std::string> all = {"icons/loader.svg",          "icons/circle-check.svg",
                                        "icons/window-minimize.svg", "icons/window-maximize.svg",
                                        "icons/window-restore.svg",  "icons/window-close.svg"};
  EXPECT_EQ(embedded_assets().list(""), all);
  EXPECT_EQ(embedded_assets().list("icons/"), all);
  // The window- prefix matches the last four entries, indices 2 to 5 of the full list.
  EXPECT_EQ(embedded_assets().list("icons/window-"),
            (std::vector<std::string>(all.begin() + 2, all.end())));
  EXPECT_TRUE(embedded_assets().list("icons/phosphor/").empty());
}

}  // namespace
}  // namespace quillset::kit
