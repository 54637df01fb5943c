/*
 * Checks that parse_decoration_layout splits a desktop layout string at its colon into leading and
 * trailing window controls, keeping minimize, maximize and close in the order written.
 */
#include "decoration_layout.h"

#include <gtest/gtest.h>

namespace quillset::kit::detail {
namespace {

using gui::WindowControl;
using Controls = std::vector<WindowControl>;

TEST(DecorationLayoutTest, PlacesTheThreeControlsOnTheSideTheDesktopNames) {
  struct Case {
    std::string_view layout;
    Controls leading;
    Controls trailing;
  };
  // Other names such as menu, appmenu and icon are dropped, spaces around names and around the
  // colon are ignored, and empty input yields no controls on either side.
  const Case cases[] = {
      {"menu:minimize,maximize,close", {}, {WindowControl::Minimize, WindowControl::Maximize, WindowControl::Close}},
      {"appmenu:close", {}, {WindowControl::Close}},
      {"close,minimize,maximize:", {WindowControl::Close, WindowControl::Minimize, WindowControl::Maximize}, {}},
      {"icon, close : maximize", {WindowControl::Close}, {WindowControl::Maximize}},
      {"", {}, {}},
      {"menu", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    ControlLayout layout = parse_decoration_layout(c.layout);
    EXPECT_EQ(layout.leading, c.leading);
    EXPECT_EQ(layout.trailing, c.trailing);
  }
}

}  // namespace
}  // namespace quillset::kit::detail
