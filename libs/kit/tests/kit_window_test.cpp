// The kit's components in a real window under a private Xvfb display.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "quillset/base/testing/temp_dir.h"
#include "quillset/gui/gui.h"
#include "quillset/gui/testing/display_app.h"
#include "quillset/gui/testing/snapshot.h"
#include "quillset/kit/button.h"
#include "quillset/kit/embedded_assets.h"
#include "quillset/kit/icon.h"
#include "quillset/kit/kit.h"
#include "quillset/kit/root.h"
#include "quillset/kit/spinner.h"
#include "quillset/kit/theme.h"
#include "quillset/kit/theme_registry.h"
#include "quillset/kit/title_bar.h"

namespace quillset::kit {
namespace {

using namespace std::chrono_literals;
using gui::testing::find_widget;

// The view under test: a title bar holding its text, then a centred body with a small spinner, a
// tinted check icon and a full-width primary button whose clicks it counts.
struct Gallery {
  // Raised by the button's handler; the click test waits for it to reach 1.
  int clicks = 0;

  // The click handler captures only a weak handle to this entity and changes clicks through
  // update; the result of update is ignored.
  gui::Element render(gui::Window& window, gui::Context<Gallery>& cx) {
    return gui::div()
        .size_full()
        .flex_col()
        .child(title_bar()
                   .child(gui::div().flex_row().h_full().items_center().child(gui::text("Quillset").id("title-text")))
                   .into_element(window))
        .child(gui::div()
                   .id("body")
                   .flex_col()
                   .flex_1()
                   .w_full()
                   .items_center()
                   .justify_center()
                   .gap(gui::px(16))
                   .child(spinner().small().into_element().id("spinner"))
                   .child(icon(std::string(icon_paths::kCircleCheck)).square(gui::px(40)).tint("success.background"))
                   .child(gui::div().w(gui::px(260)).id("action-box").child(
                       button("go")
                           .primary()
                           .large()
                           .full_width()
                           .label("Go")
                           .accessible_label("Go right now")
                           .on_click([weak = cx.weak_entity()](gui::Window&, gui::AppContext& app) {
                             (void)weak.update(app, [](Gallery& g, gui::Context<Gallery>&) { ++g.clicks; });
                           }))));
  }
};

gui::WindowOptions gallery_options() {
  gui::WindowOptions options;
  options.title = "Kit";
  options.default_size = {480, 360};
  options.decorations = gui::WindowDecorations::Client;
  // The {9, 9} point is the controls' inset that the title-bar test checks: close sits 9 px below
  // the bar's top and 9 px in from its nearer side edge.
  options.titlebar = gui::TitlebarOptions{true, gui::Point{9, 9}};
  return options;
}

std::shared_ptr<const gui::AssetSource> kit_assets() {
  // The empty deleter keeps the shared_ptr from ever deleting the object that embedded_assets()
  // returns a reference to.
  return std::shared_ptr<const gui::AssetSource>(&embedded_assets(), [](const gui::AssetSource*) {});
}

// Copies a kit colour into the toolkit's colour type channel by channel, so theme colours compare
// directly with snapshot pixels.
gui::Rgba to_gui(Rgba c) { return {c.r, c.g, c.b, c.a}; }

class KitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test stops here if the display app failed to start, printing its error.
    ASSERT_TRUE(app.ok()) << app.error();
    // Colours change at once, so a pixel read right after a change sees it.
    Theme::global().set_transitions(false);
    // Derived before init, so the styles the app is connected with already have transitions off.
    Theme::global().derive_styles();
    init(app.cx());

    auto opened = app.cx().open_window(gallery_options(), [&](gui::Window&, gui::AppContext& cx) {
      // The entity is created inside the open callback and kept in the fixture so tests can read
      // the click count back.
      gallery = cx.new_entity(Gallery{});
      return root_view(cx, gui::AnyView(*gallery));
    });
    ASSERT_TRUE(opened.has_value());
    handle = *opened;
    gtk = app.gtk_window(handle);
    // Tests read widgets and pixels straight away, so setup waits for the first frame.
    ASSERT_TRUE(app.wait_until_drawn(gtk));
  }

  // Finds a widget by an id given in render, searching from the window; tests assert it is not
  // null before use.
  GtkWidget* widget(std::string_view id) { return find_widget(GTK_WIDGET(gtk), id); }

  // The widget's box in window coordinates.
  graphene_rect_t bounds_of(GtkWidget* w) {
    graphene_rect_t bounds;
    EXPECT_TRUE(gtk_widget_compute_bounds(w, GTK_WIDGET(gtk), &bounds));
    return bounds;
  }

  // A pixel inside `w`, 20 px from its left edge and halfway down, clear of
  // its label and of anything centred in it.
  std::optional<gui::Rgba> try_pixel_inside(GtkWidget* w) {
    auto shot = gui::testing::snapshot_window(gtk);
    // A window that cannot be pictured yet gives no pixel instead of failing, which lets
    // wait_for_pixel keep trying.
    if (!shot) return std::nullopt;
    graphene_rect_t b = bounds_of(w);
    return shot->pixel(static_cast<int>(b.origin.x + 20), static_cast<int>(b.origin.y + b.size.height / 2));
  }
  gui::Rgba pixel_inside(GtkWidget* w) {
    auto pixel = try_pixel_inside(w);
    EXPECT_TRUE(pixel.has_value()) << "the window could not be pictured";
    // A failed picture has already failed the test; the default colour only lets the caller go on.
    return pixel.value_or(gui::Rgba{});
  }

  // Waits until the pixel inside `w` shows `want` (a restyle lands within a
  // frame or two; meanwhile the window may not be picturable); the colour
  // last seen otherwise.
  std::optional<gui::Rgba> wait_for_pixel(GtkWidget* w, gui::Rgba want) {
    std::optional<gui::Rgba> seen;
    // The assignment inside the predicate records each attempt, so on timeout the caller gets the
    // last colour seen rather than nothing.
    app.run_until([&] { return (seen = try_pixel_inside(w)) == want; });
    return seen;
  }

  // The display app is given the kit's assets, so icon paths used in render resolve against the
  // embedded table.
  gui::testing::DisplayApp app{kit_assets()};
  std::optional<gui::Entity<Gallery>> gallery;
  gui::WindowHandle handle;
  GtkWindow* gtk = nullptr;
};

TEST_F(KitWindowTest, TitleBarShowsItsTextAndTheWindowControls) {
  GtkWidget* title = widget("title-text");
  ASSERT_NE(title, nullptr);
  ASSERT_TRUE(GTK_IS_LABEL(title));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(title)), "Quillset");

  GtkWidget* drag = widget("kit-title-bar-drag-area");
  ASSERT_NE(drag, nullptr);
  EXPECT_TRUE(GTK_IS_WINDOW_HANDLE(drag));

  GtkWidget* bar = widget("kit-title-bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(gtk_widget_get_height(bar), 34);

  // Whatever the desktop's decoration layout, close is offered, drawn with
  // the kit's glyph and bound to the window's own close action.
  GtkWidget* close = widget("kit-window-close");
  ASSERT_NE(close, nullptr);
  // The control triggers the window's built-in close action rather than a handler of its own.
  EXPECT_STREQ(gtk_actionable_get_action_name(GTK_ACTIONABLE(close)), "window.close");
  EXPECT_EQ(bounds_of(close).size.width, 16);
  graphene_rect_t close_box = bounds_of(close);
  graphene_rect_t bar_box = bounds_of(bar);
  EXPECT_EQ(close_box.origin.y - bar_box.origin.y, 9);
  // Close is trailing when it lies right of the title text; the inset is then taken from the bar's
  // right edge, say width 480 with close at x 455 and 16 wide giving 480 - 471 = 9, otherwise from
  // the left edge.
  const bool trailing = close_box.origin.x > bounds_of(title).origin.x;
  const float inset = trailing ? bar_box.size.width - (close_box.origin.x + close_box.size.width) : close_box.origin.x;
  EXPECT_EQ(inset, 9);
}

TEST_F(KitWindowTest, ButtonIsFullWidthLabelledAndItsClickReachesTheHandler) {
  GtkWidget* go = widget("go");
  ASSERT_NE(go, nullptr);
  ASSERT_TRUE(GTK_IS_BUTTON(go));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(go)), "Go");
  EXPECT_TRUE(gtk_widget_has_css_class(go, "primary"));
  EXPECT_TRUE(gtk_widget_has_css_class(go, "large"));
  // The check returns null when the accessible label matches and an allocated description of the
  // mismatch otherwise, which is freed below.
  char* mismatch =
      gtk_test_accessible_check_property(GTK_ACCESSIBLE(go), GTK_ACCESSIBLE_PROPERTY_LABEL, "Go right now");
  EXPECT_EQ(mismatch, nullptr) << mismatch;
  g_free(mismatch);
  graphene_rect_t box = bounds_of(go);
  EXPECT_EQ(box.size.width, 260);
  EXPECT_EQ(box.size.height, button_height_px(ButtonSize::Large));

  g_signal_emit_by_name(go, "clicked");
  // The handler changes the entity through the app, so the loop is run until the count reads 1.
  ASSERT_TRUE(app.run_until([&] { return gallery->read(app.cx()).clicks == 1; }));
}

TEST_F(KitWindowTest, ButtonTakesItsColoursFromTheTheme) {
  GtkWidget* go = widget("go");
  ASSERT_NE(go, nullptr);
  const Theme& theme = Theme::global();
  // Colours are read from Theme::global(), so the test holds for whichever theme is current.
  EXPECT_EQ(pixel_inside(go), to_gui(*theme.color("primary.background")));

  // FALSE adds the flag without clearing others, so hover is still set when active is added below;
  // the pixel is polled because a restyle may take a frame.
  gtk_widget_set_state_flags(go, GTK_STATE_FLAG_PRELIGHT, FALSE);
  EXPECT_EQ(wait_for_pixel(go, to_gui(*theme.color("primary.hover.background"))),
            to_gui(*theme.color("primary.hover.background")));

  gtk_widget_set_state_flags(go, GTK_STATE_FLAG_ACTIVE, FALSE);
  EXPECT_EQ(wait_for_pixel(go, to_gui(*theme.color("primary.active.background"))),
            to_gui(*theme.color("primary.active.background")));
}

TEST_F(KitWindowTest, AThemeChangeRestylesTheOpenWindowAtOnce) {
  GtkWidget* body = widget("body");
  ASSERT_NE(body, nullptr);
  const ThemeRegistry& registry = ThemeRegistry::global();
  EXPECT_EQ(pixel_inside(body), to_gui(*registry.default_light()->colors.find("background")));

  {
    const quillset::testing::TempDir dir;
    const std::string path = dir / "window.png";
    ASSERT_TRUE(gui::testing::save_window_png(gtk, path).has_value());
    // Only checks that a picture file of some substance was written, not what it shows.
    EXPECT_GT(std::filesystem::file_size(path), 100u);
  }

  Theme& theme = Theme::global();
  // Mode first, then the dark config, then derive_styles, the step that rebuilds the styles and
  // tells the listener, which is what reaches the open window.
  theme.set_mode(ThemeMode::Dark);
  theme.apply_config(*theme.dark_theme());
  theme.derive_styles();
  const gui::Rgba dark = to_gui(*registry.default_dark()->colors.find("background"));
  EXPECT_EQ(wait_for_pixel(body, dark), dark);
}

TEST_F(KitWindowTest, SpinnerTurns) {
  GtkWidget* spin = widget("spinner");
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(bounds_of(spin).size.width, spinner_size_px(SpinnerSize::Small));

  auto pixels_of_spinner = [&] {
    std::vector<gui::Rgba> pixels;
    auto shot = gui::testing::snapshot_window(gtk);
    if (!shot) return pixels;
    graphene_rect_t b = bounds_of(spin);
    // Reads every pixel of the spinner's box row by row; an empty list means the window could not
    // be pictured.
    for (int y = static_cast<int>(b.origin.y); y < static_cast<int>(b.origin.y + b.size.height); ++y) {
      for (int x = static_cast<int>(b.origin.x); x < static_cast<int>(b.origin.x + b.size.width); ++x) {
        pixels.push_back(shot->pixel(x, y));
      }
    }
    return pixels;
  };
  const auto first = pixels_of_spinner();
  ASSERT_FALSE(first.empty());
  // The glyph has eightfold symmetry, so a turn shows unless the two
  // pictures happen to be a multiple of 100 ms apart: keep looking.
  EXPECT_TRUE(app.run_until([&] { return pixels_of_spinner() != first; }));
}

}  // namespace
}  // namespace quillset::kit
