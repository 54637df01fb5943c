// kit::init connects the process-wide theme to one application; the theme
// lives for the whole process, applications come and go (one per test).
#include "quillset/kit/kit.h"

#include <gtest/gtest.h>

#include <optional>

#include "quillset/gui/testing/headless_app.h"
#include "quillset/kit/theme.h"

namespace quillset::kit {
namespace {

TEST(KitInit, ThemeChangesReachTheLiveApplicationAndNothingOnceItIsGone) {
  Theme& theme = Theme::global();
  std::optional<gui::testing::HeadlessApp> first(std::in_place);
  init(first->cx());
  theme.set_font_size(20);
  theme.derive_styles();
  EXPECT_EQ(first->cx().rem_size(), 20);

  // The application goes; the next restyle must not reach into it.
  first.reset();
  theme.set_font_size(18);
  theme.derive_styles();

  gui::testing::HeadlessApp second;
  init(second.cx());
  EXPECT_EQ(second.cx().rem_size(), 18);
  theme.set_font_size(22);
  theme.derive_styles();
  EXPECT_EQ(second.cx().rem_size(), 22);
  EXPECT_EQ(second.cx().resolve_color("background"), theme.color("background"));

  theme.set_font_size(16);
  theme.derive_styles();
}

}  // namespace
}  // namespace quillset::kit
