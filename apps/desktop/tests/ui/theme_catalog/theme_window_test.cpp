// The catalog on a real window under a private Xvfb display: the window's
// background is the program's own light or dark colour, and follows the
// desktop's preference while it is open.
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
#include "quillset/kit/embedded_assets.h"
#include "quillset/kit/kit.h"
#include "quillset/kit/root.h"
#include "quillset/kit/theme_registry.h"
#include "ui/theme_catalog/theme_catalog.h"

namespace quillset_desktop::ui::theme_catalog {
namespace {

using namespace std::chrono_literals;
namespace gui = quillset::gui;
namespace kit = quillset::kit;

// Each is compared exactly, alpha included, against the sampled snapshot pixel.
constexpr gui::Rgba kLightBackground{0xFC, 0xFC, 0xFB, 0xFF};
constexpr gui::Rgba kDarkBackground{0x0F, 0x0D, 0x0B, 0xFF};

// Fills the whole window with the "background" colour token, so any pixel away from the text shows
// the active theme's background.
struct Shell {
  gui::Element render(gui::Window&, gui::Context<Shell>&) {
    return gui::div().id("shell").size_full().bg("background").text_color("foreground").child(
        gui::text("Quillset for Linux"));
  }
};

// Flips the GTK setting the theme follows. Because it changes the default GtkSettings, setting it
// while a window is open triggers that window's appearance change.
void prefer_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

class ThemeWindowTest : public ::testing::Test {
 protected:
  // The display app must have started before kit::init is handed its context.
  void SetUp() override {
    ASSERT_TRUE(app.ok()) << app.error();
    kit::init(app.cx());
  }

  // Opens a window the way the main window is built: the catalog is applied
  // before the view exists and again on every appearance change.
  void open() {
    gui::WindowOptions options;
    options.title = "Quillset";
    options.default_size = {320, 240};
    // The observer is detached, so it stays registered for the window's whole life.
    auto opened = app.cx().open_window(options, [](gui::Window& window, gui::AppContext& cx) {
      apply_theme_catalog(window, cx);
      window.observe_appearance(on_window_appearance_changed).detach();
      return kit::root_view(cx, gui::AnyView(cx.new_entity(Shell{})));
    });
    ASSERT_TRUE(opened.has_value());
    gtk = app.gtk_window(*opened);
    // Snapshots are only meaningful once the first frame is drawn.
    ASSERT_TRUE(app.wait_until_drawn(gtk));
  }

  // Samples the horizontal centre, 20 pixels above the bottom edge: for a 320 by 240 snapshot that
  // is (160, 220). A failed snapshot gives nullopt, which fails a comparison instead of crashing.
  std::optional<gui::Rgba> background() {
    auto shot = gui::testing::snapshot_window(gtk);
    if (!shot) return std::nullopt;
    return shot->pixel(shot->width() / 2, shot->height() - 20);
  }

  void expect_snapshot(gui::Rgba expected, std::string_view name) {
    EXPECT_EQ(background(), expected);
    const quillset::testing::TempDir dir;
    // Saves a PNG and checks it is larger than 100 bytes, as evidence that a real image was
    // written.
    const std::string path = dir / (std::string(name) + ".png");
    auto saved = gui::testing::save_window_png(gtk, path);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_GT(std::filesystem::file_size(path), 100u);
  }

  // The deleter does nothing, so the app shares the embedded assets without ever freeing them.
  gui::testing::DisplayApp app{
      std::shared_ptr<const gui::AssetSource>(&kit::embedded_assets(), [](const gui::AssetSource*) {})};
  // Set by open(); null before that.
  GtkWindow* gtk = nullptr;
};

TEST_F(ThemeWindowTest, ALightDesktopGetsQuillsetLight) {
  prefer_dark(false);
  open();
  expect_snapshot(kLightBackground, "light");
}

TEST_F(ThemeWindowTest, ADarkDesktopGetsQuillsetDark) {
  prefer_dark(true);
  open();
  expect_snapshot(kDarkBackground, "dark");
}

// Records the registered theme and the theme count first, so the end can show that the appearance
// changes left the registry untouched. run_until waits for the observer to redraw.
TEST_F(ThemeWindowTest, AnAppearanceChangeSwapsTheColoursWithoutRegisteringAgain) {
  prefer_dark(false);
  open();
  ASSERT_EQ(background(), kLightBackground);
  const kit::ThemeConfigPtr one_dark = kit::ThemeRegistry::global().find("One Dark");
  ASSERT_NE(one_dark, nullptr);
  const std::size_t registered = kit::ThemeRegistry::global().themes().size();

  prefer_dark(true);
  EXPECT_TRUE(app.run_until([&] { return background() == kDarkBackground; }));
  prefer_dark(false);
  EXPECT_TRUE(app.run_until([&] { return background() == kLightBackground; }));

  // A second registration would have replaced every theme with a new copy.
  EXPECT_EQ(kit::ThemeRegistry::global().find("One Dark"), one_dark);
  EXPECT_EQ(kit::ThemeRegistry::global().themes().size(), registered);
}

}  // namespace
}  // namespace quillset_desktop::ui::theme_catalog
