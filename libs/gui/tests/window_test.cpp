#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "quillset/gui/app.h"
#include "quillset/gui/testing/display_app.h"
#include "quillset/gui/testing/snapshot.h"
#include "quillset/gui/testing/xvfb_display.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"

namespace quillset::gui {
namespace {

using namespace std::chrono_literals;

struct Shell {
  std::string headline = "Hello";
  int clicks = 0;

  Element render(Window&, Context<Shell>& cx) {
    return div()
        .id("shell")
        .role(AccessibleRole::Region)
        .label("Shell region")
        .flex_col()
        .size_full()
        .items_center()
        .bg("background")
        .child(text(headline).id("headline").text_size(rem(2)))
        .child(button("primary")
                   .button_variant(ButtonVariant::Primary)
                   .button_size(ButtonSize::Large)
                   .text("Sign in to join")
                   .label("Sign in to Quillset")
                   .on_click([weak = cx.weak_entity()](Window&, AppContext& cx) {
                     (void)weak.update(cx, [](Shell& s, Context<Shell>& scx) {
                       ++s.clicks;
                       s.headline = "Clicked " + std::to_string(s.clicks);
                       scx.notify();
                     });
                   }));
  }
};

WindowOptions options() {
  WindowOptions o;
  o.title = "Quillset";
  o.default_size = {720, 460};
  o.minimum_size = Size{600, 400};
  o.decorations = WindowDecorations::Client;
  return o;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!app.ok()) {
      GTEST_SKIP() << "no X server (Xvfb) available";
    }
    app.cx().set_color_resolver([](std::string_view key) -> std::optional<Rgba> {
      if (key == "background") return Rgba{0x20, 0x40, 0xC0, 0xFF};
      return std::nullopt;
    });
  }

  WindowHandle open_shell(std::optional<Entity<Shell>>& shell) {
    auto handle = app.cx().open_window(options(), [&](Window&, AppContext& cx) {
      shell = cx.new_entity(Shell{});
      return AnyView(*shell);
    });
    EXPECT_TRUE(handle.has_value());
    GtkWindow* gtk = app.gtk_window(*handle);
    EXPECT_TRUE(app.run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)) && gtk_widget_get_width(GTK_WIDGET(gtk)) > 0; }));
    return *handle;
  }

  testing::DisplayApp app;
};

TEST_F(WindowTest, OpensWithTheRequestedSizeAndMinimumSize) {
  std::optional<Entity<Shell>> shell;
  const WindowHandle handle = open_shell(shell);
  GtkWindow* gtk = app.gtk_window(handle);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(gtk, &width, &height);
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 460);
  int min_width = 0;
  int min_height = 0;
  gtk_widget_get_size_request(GTK_WIDGET(gtk), &min_width, &min_height);
  EXPECT_EQ(min_width, 600);
  EXPECT_EQ(min_height, 400);
  EXPECT_STREQ(gtk_window_get_title(gtk), "Quillset");
  EXPECT_EQ(app.window(handle)->decorations(), WindowDecorations::Client);
  EXPECT_EQ(app.cx().windows(), std::vector<WindowHandle>{handle});
}

TEST_F(WindowTest, MaterialisesIdsRolesAndLabels) {
  std::optional<Entity<Shell>> shell;
  const WindowHandle handle = open_shell(shell);
  GtkWidget* root = GTK_WIDGET(app.gtk_window(handle));

  GtkWidget* region = testing::find_widget(root, "shell");
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(region)), GTK_ACCESSIBLE_ROLE_REGION);
  char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(region), GTK_ACCESSIBLE_PROPERTY_LABEL, "Shell region");
  EXPECT_EQ(mismatch, nullptr) << mismatch;
  g_free(mismatch);

  GtkWidget* button = testing::find_widget(root, "primary");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(GTK_IS_BUTTON(button));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Sign in to join");
  EXPECT_TRUE(gtk_widget_has_css_class(button, "primary"));
  EXPECT_TRUE(gtk_widget_has_css_class(button, "large"));
  mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, "Sign in to Quillset");
  EXPECT_EQ(mismatch, nullptr) << mismatch;
  g_free(mismatch);

  GtkWidget* headline = testing::find_widget(root, "headline");
  ASSERT_NE(headline, nullptr);
  ASSERT_TRUE(GTK_IS_LABEL(headline));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(headline)), "Hello");
}

TEST_F(WindowTest, ClickReachesTheHandlerAndReRenderReplacesTheText) {
  std::optional<Entity<Shell>> shell;
  const WindowHandle handle = open_shell(shell);
  GtkWidget* root = GTK_WIDGET(app.gtk_window(handle));
  GtkWidget* headline = testing::find_widget(root, "headline");
  GtkWidget* button = testing::find_widget(root, "primary");
  ASSERT_NE(headline, nullptr);
  ASSERT_NE(button, nullptr);

  g_signal_emit_by_name(button, "clicked");
  EXPECT_EQ(shell->read(app.cx()).clicks, 1);
  ASSERT_TRUE(app.run_until([&] { return std::string(gtk_label_get_text(GTK_LABEL(headline))) == "Clicked 1"; }));
  // The label was updated in place, not rebuilt.
  EXPECT_EQ(testing::find_widget(root, "headline"), headline);

  // A re-render from outside the view (a store notifying it).
  shell->update(app.cx(), [](Shell& s, Context<Shell>& cx) {
    s.headline = "From a store";
    cx.notify();
  });
  ASSERT_TRUE(app.run_until([&] { return std::string(gtk_label_get_text(GTK_LABEL(headline))) == "From a store"; }));
}

TEST_F(WindowTest, SnapshotShowsTheThemeBackground) {
  std::optional<Entity<Shell>> shell;
  const WindowHandle handle = open_shell(shell);
  GtkWindow* gtk = app.gtk_window(handle);
  app.run_until([] { return false; }, 100ms);

  auto snapshot = testing::snapshot_window(gtk);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  const Rgba centre = snapshot->pixel(snapshot->width() / 2, snapshot->height() * 3 / 4);
  EXPECT_EQ(centre, (Rgba{0x20, 0x40, 0xC0, 0xFF}));

  const auto dir = std::filesystem::temp_directory_path() / ("quillset-gui-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "window.png").string();
  ASSERT_TRUE(testing::save_window_png(gtk, path).has_value());
  EXPECT_GT(std::filesystem::file_size(path), 100u);
  if (getenv("QUILLSET_KEEP_SNAPSHOT") == nullptr) std::filesystem::remove_all(dir);

  // A theme change restyles every window at once.
  app.cx().set_color_resolver([](std::string_view key) -> std::optional<Rgba> {
    if (key == "background") return Rgba{0x10, 0xA0, 0x10, 0xFF};
    return std::nullopt;
  });
  app.cx().restyle_all_windows();
  app.run_until([] { return false; }, 100ms);
  auto after = testing::snapshot_window(gtk);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->pixel(after->width() / 2, after->height() * 3 / 4), (Rgba{0x10, 0xA0, 0x10, 0xFF}));
}

TEST_F(WindowTest, UpdateThroughAHandleFailsOnceTheWindowIsGone) {
  std::optional<Entity<Shell>> shell;
  const WindowHandle handle = open_shell(shell);
  auto activated = handle.update(app.cx(), [](Window& w, AppContext&) { w.activate(); });
  EXPECT_TRUE(activated.has_value());

  bool closed_handler_ran = false;
  app.cx().on_window_closed([&](AppContext& cx) { closed_handler_ran = cx.windows().empty(); }).detach();
  app.window(handle)->close();
  ASSERT_TRUE(app.run_until([&] { return closed_handler_ran; }));
  auto gone = handle.update(app.cx(), [](Window& w, AppContext&) { w.activate(); });
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), WindowError::Closed);
}

TEST(AppRun, ClosingTheLastWindowRunsTheHandlerAndQuitEndsTheRun) {
  if (testing::ensure_xvfb_display().empty()) {
    GTEST_SKIP() << "no X server (Xvfb) available";
  }
  App app(nullptr);
  int launched = 0;
  int closed = 0;
  auto result = app.run([&](AppContext& cx) {
    ++launched;
    cx.set_identity({"com.quillset.Test", "Quillset"});
    auto handle = cx.open_window(options(), [](Window&, AppContext& cx) { return AnyView(cx.new_entity(Shell{})); });
    ASSERT_TRUE(handle.has_value());
    cx.on_window_closed([&](AppContext& cx) {
        ++closed;
        if (cx.windows().empty()) cx.quit();
      }).detach();
    cx.spawn([handle = *handle](AppContext& cx) {
        (void)handle.update(cx, [](Window& w, AppContext&) { w.close(); });
      }).detach();
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(launched, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_STREQ(g_get_application_name(), "Quillset");
}

TEST(AppRun, AFailureInACallbackStopsTheLoopAndIsRethrown) {
  if (testing::ensure_xvfb_display().empty()) {
    GTEST_SKIP() << "no X server (Xvfb) available";
  }
  App app(nullptr);
  EXPECT_THROW(
      {
        (void)app.run([](AppContext& cx) {
          cx.spawn([](AppContext&) { throw std::runtime_error("fatal"); }).detach();
        });
      },
      std::runtime_error);
}

}  // namespace
}  // namespace quillset::gui
