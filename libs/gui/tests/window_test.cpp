/*
 * Drives the GUI layer against real GTK widgets on a display. Views are rendered into widgets,
 * which the tests find by element id to check sizes, accessible roles and labels, CSS classes,
 * fonts, and pixels taken from window snapshots. The WindowTest and TitleBarTest fixtures each own
 * a DisplayApp, install a colour resolver, then open a window and wait until it is drawn before
 * anything is inspected. Entity updates followed by notify() trigger re-renders, which tests await
 * with run_until because they land asynchronously. A global TestDesktopDirs redirects the XDG
 * directories before main for the URL test, and the AppRun tests drive App::run directly.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quillset/base/testing/temp_dir.h"
#include "quillset/gui/app.h"
#include "quillset/gui/testing/display_app.h"
#include "quillset/gui/testing/snapshot.h"
#include "quillset/gui/testing/xvfb_display.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"

namespace quillset::gui {
namespace {

using namespace std::chrono_literals;

// A view with a headline and a primary button. Each click bumps `clicks` and rewrites the
// headline, so the first click gives clicks 1 and "Clicked 1".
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
                       // Without notify the state changes but the window is not re-rendered, and
                       // the label would keep its old text.
                       scx.notify();
                     });
                   }));
  }
};

// Options shared by most windows here; the 720x460 size, 600x400 minimum, title and client
// decorations are what the first test checks.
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
  // Only the key "background" resolves, to the colour the snapshot test samples; every other key
  // yields no colour.
  void SetUp() override {
    ASSERT_TRUE(app.ok()) << app.error();
    app.cx().set_color_resolver([](std::string_view key) -> std::optional<Rgba> {
      if (key == "background") return Rgba{0x20, 0x40, 0xC0, 0xFF};
      return std::nullopt;
    });
  }

  // `shell` is filled by reference inside the build callback, so the caller can reach the view's
  // entity afterwards. EXPECT rather than ASSERT is used because gtest's ASSERT macros only work
  // in functions returning void.
  WindowHandle open_shell(std::optional<Entity<Shell>>& shell) {
    auto handle = app.cx().open_window(options(), [&](Window&, AppContext& cx) {
      shell = cx.new_entity(Shell{});
      return AnyView(*shell);
    });
    EXPECT_TRUE(handle.has_value());
    GtkWindow* gtk = app.gtk_window(*handle);
    EXPECT_TRUE(app.wait_until_drawn(gtk));
    return *handle;
  }

  // A fresh app per test, constructed before SetUp checks that it started.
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
  // The minimum size shows up as the window's size request.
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
  // GTK 4.8 exports a region as "filler": a region is a group for it.
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(region)), GTK_ACCESSIBLE_ROLE_GROUP);
  // Returns null when the label matches; otherwise it returns a string describing the mismatch,
  // which must be freed with g_free.
  char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(region), GTK_ACCESSIBLE_PROPERTY_LABEL, "Shell region");
  EXPECT_EQ(mismatch, nullptr) << mismatch;
  g_free(mismatch);

  GtkWidget* button = testing::find_widget(root, "primary");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(GTK_IS_BUTTON(button));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Sign in to join");
  // The button variant and size become the CSS classes "primary" and "large".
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

  // The handler runs within the emit, so `clicks` is already 1 on the next line. The label only
  // changes once the loop has run the re-render, hence the run_until.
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
  // The pixel below the content, once a restyle has been drawn.
  auto background = [&]() -> std::optional<Rgba> {
    auto shot = testing::snapshot_window(gtk);
    if (!shot) return std::nullopt;
    // Half the width and three quarters of the height lies below the headline and the button, so
    // the pixel shows only the background.
    return shot->pixel(shot->width() / 2, shot->height() * 3 / 4);
  };
  auto snapshot = testing::snapshot_window(gtk);
  // Asserted separately so a failed snapshot reports its error instead of a bare colour mismatch.
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(background(), (Rgba{0x20, 0x40, 0xC0, 0xFF}));

  {
    // With QUILLSET_KEEP_SNAPSHOT set the snapshot stays for a person to look at.
    std::optional<quillset::testing::TempDir> temp;
    std::filesystem::path dir;
    if (getenv("QUILLSET_KEEP_SNAPSHOT") != nullptr) {
      // The process id keeps the directories of concurrent runs apart.
      dir = std::filesystem::temp_directory_path() / ("quillset-gui-" + std::to_string(getpid()));
      std::filesystem::create_directories(dir);
    } else {
      // The TempDir lives in `temp` until the end of this block.
      dir = temp.emplace().path();
    }
    const auto path = (dir / "window.png").string();
    ASSERT_TRUE(testing::save_window_png(gtk, path).has_value());
    // A file over 100 bytes serves as evidence that an image was actually written.
    EXPECT_GT(std::filesystem::file_size(path), 100u);
  }

  // A theme change restyles every window at once.
  app.cx().set_color_resolver([](std::string_view key) -> std::optional<Rgba> {
    if (key == "background") return Rgba{0x10, 0xA0, 0x10, 0xFF};
    return std::nullopt;
  });
  // Changing the resolver alone restyles nothing; this call applies the new colour to every open
  // window.
  app.cx().restyle_all_windows();
  EXPECT_TRUE(app.run_until([&] { return background() == Rgba{0x10, 0xA0, 0x10, 0xFF}; }));
  EXPECT_EQ(background(), (Rgba{0x10, 0xA0, 0x10, 0xFF}));
}

TEST_F(WindowTest, UpdateThroughAHandleFailsOnceTheWindowIsGone) {
  std::optional<Entity<Shell>> shell;
  const WindowHandle handle = open_shell(shell);
  // While the window is open, update runs the callback and returns a value.
  auto activated = handle.update(app.cx(), [](Window& w, AppContext&) { w.activate(); });
  EXPECT_TRUE(activated.has_value());

  bool closed_handler_ran = false;
  // The flag is set only if the window list is already empty when the handler runs, so it also
  // checks that the closed window has been removed by then.
  app.cx().on_window_closed([&](AppContext& cx) { closed_handler_ran = cx.windows().empty(); }).detach();
  app.window(handle)->close();
  ASSERT_TRUE(app.run_until([&] { return closed_handler_ran; }));
  // The same handle now reports WindowError::Closed instead of running the callback.
  auto gone = handle.update(app.cx(), [](Window& w, AppContext&) { w.activate(); });
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), WindowError::Closed);
}


// Classes of a widget that the window's sheet gave it (not GTK's own).
std::vector<std::string> own_classes(GtkWidget* widget) {
  // Returns a null-terminated array, released with g_strfreev; only the classes starting with
  // "qs-" are kept.
  std::vector<std::string> classes;
  char** all = gtk_widget_get_css_classes(widget);
  for (char** c = all; *c != nullptr; ++c) {
    if (std::string_view(*c).starts_with("qs-")) classes.emplace_back(*c);
  }
  g_strfreev(all);
  return classes;
}

// Setting `notice` inserts a 3rem text inside "top", ahead of the two 2rem texts, while their own
// rules stay the same.
struct Badges {
  bool notice = false;
  Element render(Window&, Context<Badges>&) {
    return div()
        .flex_col()
        .size_full()
        .child(notice ? div().id("top").child(text("New").id("notice").text_size(rem(3))) : div().id("top"))
        .child(text("One").id("one").text_size(rem(2)))
        .child(text("Two").id("two").text_size(rem(2)));
  }
};

TEST_F(WindowTest, ReRenderKeepsTheClassesOfUnchangedElements) {
  std::optional<Entity<Badges>> badges;
  auto handle = app.cx().open_window(options(), [&](Window&, AppContext& cx) {
    badges = cx.new_entity(Badges{});
    return AnyView(*badges);
  });
  ASSERT_TRUE(handle.has_value());
  GtkWidget* root = GTK_WIDGET(app.gtk_window(*handle));
  // There is no wait_until_drawn here, so the test polls until the first render has produced the
  // widget.
  ASSERT_TRUE(app.run_until([&] { return testing::find_widget(root, "one") != nullptr; }));
  GtkWidget* one = testing::find_widget(root, "one");
  GtkWidget* two = testing::find_widget(root, "two");
  ASSERT_NE(two, nullptr);
  const std::vector<std::string> before = own_classes(one);
  // Each styled element carries exactly one generated class.
  ASSERT_EQ(before.size(), 1u);
  // Equal rules, one class.
  EXPECT_EQ(own_classes(two), before);

  // An element with rules of its own appears ahead of them: they keep the
  // class they had, so GTK has nothing to restyle there.
  badges->update(app.cx(), [](Badges& b, Context<Badges>& cx) {
    b.notice = true;
    cx.notify();
  });
  ASSERT_TRUE(app.run_until([&] { return testing::find_widget(root, "notice") != nullptr; }));
  GtkWidget* notice = testing::find_widget(root, "notice");
  EXPECT_EQ(testing::find_widget(root, "one"), one);
  EXPECT_EQ(own_classes(one), before);
  EXPECT_EQ(own_classes(two), before);
  ASSERT_EQ(own_classes(notice).size(), 1u);
  EXPECT_NE(own_classes(notice), before);
  // The new rules reach the widget: its text is drawn at its own size.
  auto font_size = [](GtkWidget* label) {
    const PangoFontDescription* font = pango_context_get_font_description(gtk_widget_get_pango_context(label));
    return font ? pango_font_description_get_size(font) : 0;
  };
  // The notice is 3rem and "one" is 2rem, so notice × 2 must equal one × 3 (for example, 48 and 32
  // points); a zero size keeps the poll going.
  ASSERT_TRUE(app.run_until([&] { return font_size(notice) > 0 && font_size(notice) * 2 == font_size(one) * 3; }))
      << font_size(notice) << " against " << font_size(one);
}


// A 34 px draggable bar with a close control above a focus-tracking content area that holds a 40
// px icon tinted "accent".
struct TitleBarView {
  FocusHandle focus;
  Element render(Window&, Context<TitleBarView>&) {
    return div()
        .flex_col()
        .size_full()
        .child(drag_area().id("title-bar").h(px(34)).w_full().items_center().child(text("Quillset")).child(
            window_control(WindowControl::Close).id("close")))
        .child(div().id("content").track_focus(focus).flex_1().child(
            icon("square.svg").id("tone-icon").square(px(40)).tint("accent")));
  }
};

// Serves only "square.svg": a 10x10 square filled with currentColor, so the tint alone decides its
// colour. Any other path fails with an AssetError.
class SquareAsset final : public AssetSource {
 public:
  quillset::Result<std::optional<AssetBytes>, AssetError> load(std::string_view path) const override {
    static constexpr std::string_view svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="currentColor"/></svg>)";
    if (path == "square.svg") {
      // The borrowed bytes point at a static constexpr string, which outlives every load.
      return std::optional<AssetBytes>(AssetBytes::borrowed(std::as_bytes(std::span(svg.data(), svg.size()))));
    }
    return quillset::Unexpected(AssetError{"not here"});
  }
  // Lists the same single name whatever prefix is asked for.
  std::vector<std::string> list(std::string_view) const override { return {"square.svg"}; }
};

class TitleBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.ok()) << app.error();
    app.cx().set_color_resolver([](std::string_view key) -> std::optional<Rgba> {
      if (key == "accent") return Rgba{0xE0, 0x10, 0x10, 0xFF};
      return std::nullopt;
    });
    auto opened = app.cx().open_window(options(), [&](Window& window, AppContext& cx) {
      // This overload hands the builder a Context, which the focus handle must come from before
      // the view exists.
      view = cx.new_entity<TitleBarView>([&](Context<TitleBarView>& vcx) {
        TitleBarView v{vcx.focus_handle()};
        // Focused before the first render: it takes effect once rendered.
        v.focus.focus(window);
        return v;
      });
      return AnyView(*view);
    });
    ASSERT_TRUE(opened.has_value());
    handle = *opened;
    gtk = app.gtk_window(handle);
    ASSERT_TRUE(app.wait_until_drawn(gtk));
  }

  // The app gets the asset source, so icon("square.svg") resolves to the square above.
  testing::DisplayApp app{std::make_shared<SquareAsset>()};
  std::optional<Entity<TitleBarView>> view;
  WindowHandle handle;
  GtkWindow* gtk = nullptr;
};

TEST_F(TitleBarTest, FocusHandleFocusesItsElement) {
  Window* window = app.window(handle);
  const FocusHandle focus = view->read(app.cx()).focus;
  EXPECT_TRUE(focus.is_focused(*window));
  EXPECT_EQ(gtk_window_get_focus(gtk), testing::find_widget(GTK_WIDGET(gtk), "content"));
  // A new handle from the app is not bound to any element, so it must not read as focused.
  EXPECT_FALSE(app.cx().focus_handle().is_focused(*window));
}

TEST_F(TitleBarTest, IconIsDrawnInItsTint) {
  GtkWidget* icon = testing::find_widget(GTK_WIDGET(gtk), "tone-icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gtk_widget_get_width(icon), 40);
  EXPECT_EQ(gtk_widget_get_height(icon), 40);
  graphene_point_t centre = GRAPHENE_POINT_INIT(20, 20);
  graphene_point_t in_window;
  // Maps the icon's centre (20, 20) into window coordinates for sampling the snapshot; this
  // returns false if the widgets share no common ancestor.
  ASSERT_TRUE(gtk_widget_compute_point(icon, GTK_WIDGET(gtk), &centre, &in_window));
  auto snapshot = testing::snapshot_window(gtk);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->pixel(static_cast<int>(in_window.x), static_cast<int>(in_window.y)), (Rgba{0xE0, 0x10, 0x10, 0xFF}));
}

// Icons share their rasterised pictures: the same document at another size or
// in another tint, or a tint that changes on a re-render, must still come out
// at its own size and in its own colour.
struct IconPairView {
  // `swapped` exchanges the two tints. "same" always matches "small" in both size and tint, so it
  // may share that icon's picture.
  bool swapped = false;
  Element render(Window&, Context<IconPairView>&) {
    const char* first = swapped ? "blue" : "accent";
    const char* second = swapped ? "accent" : "blue";
    return div()
        .size_full()
        .child(icon("square.svg").id("large").square(px(40)).tint(first))
        .child(icon("square.svg").id("small").square(px(20)).tint(second))
        .child(icon("square.svg").id("same").square(px(20)).tint(second));
  }
};

TEST_F(TitleBarTest, IconsOfOneDocumentKeepTheirOwnSizeAndTint) {
  // Replaces the fixture's resolver and adds "blue", before the second window is opened.
  app.cx().set_color_resolver([](std::string_view key) -> std::optional<Rgba> {
    if (key == "accent") return Rgba{0xE0, 0x10, 0x10, 0xFF};
    if (key == "blue") return Rgba{0x10, 0x10, 0xE0, 0xFF};
    return std::nullopt;
  });
  std::optional<Entity<IconPairView>> pair;
  auto opened = app.cx().open_window(options(), [&](Window&, AppContext& cx) {
    pair = cx.new_entity(IconPairView{});
    return AnyView(*pair);
  });
  ASSERT_TRUE(opened.has_value());
  GtkWindow* window = app.gtk_window(*opened);
  ASSERT_TRUE(app.wait_until_drawn(window));
  const Rgba red{0xE0, 0x10, 0x10, 0xFF};
  const Rgba blue{0x10, 0x10, 0xE0, 0xFF};

  struct Case {
    const char* name;
    bool swapped;
    Rgba large;
    Rgba small;
  };
  // The third case returns to the first state, so a picture cached for the first render must still
  // produce the right colour.
  const Case cases[] = {{"first render", false, red, blue}, {"tints swapped on a re-render", true, blue, red},
                        {"and back", false, red, blue}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pair->update(app.cx(), [&](IconPairView& v, Context<IconPairView>& vcx) {
      v.swapped = c.swapped;
      vcx.notify();
    });
    // Looks up the widget and takes a new snapshot on each call. A missing widget, unmappable
    // point or failed snapshot yields no colour, which makes run_until keep polling.
    auto centre_of = [&](const char* id) -> std::optional<Rgba> {
      GtkWidget* widget = testing::find_widget(GTK_WIDGET(window), id);
      if (widget == nullptr) return std::nullopt;
      const float side = static_cast<float>(gtk_widget_get_width(widget));
      graphene_point_t centre = GRAPHENE_POINT_INIT(side / 2, side / 2);
      graphene_point_t in_window;
      if (!gtk_widget_compute_point(widget, GTK_WIDGET(window), &centre, &in_window)) return std::nullopt;
      auto snapshot = testing::snapshot_window(window);
      if (!snapshot) return std::nullopt;
      return snapshot->pixel(static_cast<int>(in_window.x), static_cast<int>(in_window.y));
    };
    ASSERT_TRUE(app.run_until([&] { return centre_of("large") == c.large && centre_of("small") == c.small; }))
        << "large " << (centre_of("large") ? centre_of("large")->css() : "none") << ", small "
        << (centre_of("small") ? centre_of("small")->css() : "none");
    EXPECT_EQ(centre_of("same"), c.small);
    EXPECT_EQ(gtk_widget_get_width(testing::find_widget(GTK_WIDGET(window), "large")), 40);
    // The tint changes must leave the 40 and 20 px sizes untouched.
    EXPECT_EQ(gtk_widget_get_width(testing::find_widget(GTK_WIDGET(window), "small")), 20);
  }
}

TEST_F(TitleBarTest, DragAreaAndCloseControlBehaveLikeATitleBar) {
  GtkWidget* bar = testing::find_widget(GTK_WIDGET(gtk), "title-bar");
  ASSERT_NE(bar, nullptr);
  // The drag area is a GtkWindowHandle, which gives it the title bar's window dragging.
  EXPECT_TRUE(GTK_IS_WINDOW_HANDLE(bar));
  EXPECT_EQ(gtk_widget_get_height(bar), 34);
  GtkWidget* close = testing::find_widget(GTK_WIDGET(gtk), "close");
  ASSERT_NE(close, nullptr);
  char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(close), GTK_ACCESSIBLE_PROPERTY_LABEL, "Close");
  EXPECT_EQ(mismatch, nullptr) << mismatch;
  g_free(mismatch);

  bool closed = false;
  app.cx().on_window_closed([&](AppContext&) { closed = true; }).detach();
  // Activating the control must close the window through the app, leaving no windows.
  gtk_widget_activate(close);
  ASSERT_TRUE(app.run_until([&] { return closed; }));
  EXPECT_TRUE(app.cx().windows().empty());
}

// GLib reads the XDG directories once per process, when the first case
// starts GTK: the whole binary gets a private set, made before main, in which
// a test browser is the default https handler (OpenUrl below).
class TestDesktopDirs {
 public:
  // Builds private XDG data and config trees in a temp dir. A shell script stands in for the
  // browser, and a desktop entry plus mimeapps.list make it the default https handler. Setting
  // both the HOME and DIRS variables hides the system's own handlers.
  TestDesktopDirs() {
    std::filesystem::create_directories(m_root / "data" / "applications");
    std::filesystem::create_directories(m_root / "config");
    const auto out = opened_file();
    const auto script = m_root / "browser.sh";
    {
      // The script writes its first argument without a newline to a .part file, then renames it.
      // Once opened.txt exists, its content is therefore complete.
      std::ofstream s(script);
      s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << ".part' && mv '" << out.string() << ".part' '"
        << out.string() << "'\n";
    }
    // The desktop entry runs the script directly, so it must be executable.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    {
      std::ofstream d(m_root / "data" / "applications" / "quillset-test-browser.desktop");
      d << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    }
    {
      std::ofstream m(m_root / "config" / "mimeapps.list");
      m << "[Default Applications]\nx-scheme-handler/https=quillset-test-browser.desktop\n";
    }
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (m_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (m_root / "config").c_str(), 1);
  }

  // Where the test browser writes the URL it was given.
  std::filesystem::path opened_file() const { return m_root / "opened.txt"; }

 private:
  quillset::testing::TempDir m_dir;
  // Initialised from m_dir, which is declared first and so is already constructed.
  std::filesystem::path m_root{m_dir.path()};
};
// A namespace-scope object is constructed before main, so the variables are set before any test
// starts GTK.
const TestDesktopDirs g_desktop_dirs;

TEST(OpenUrl, GoesToTheDesktopsDefaultHandler) {
  const auto out = g_desktop_dirs.opened_file();
  // Removes any file from an earlier run, so only this call's output can satisfy the wait.
  std::filesystem::remove(out);
  testing::DisplayApp app;
  ASSERT_TRUE(app.ok()) << app.error();
  const std::string url = "https://quillset.example/auth/sign-in?redirect=%2Fauth%2Fdesktop";
  app.cx().open_url(url);
  ASSERT_TRUE(app.run_until([&] { return std::filesystem::exists(out); }));
  std::string seen;
  std::ifstream in(out);
  std::getline(in, seen);
  EXPECT_EQ(seen, url);
}

// App::run calls the launch callback once, and it opens a window. A spawned task closes that
// window, and the close handler quits when no windows remain, which ends run. The identity's name
// becomes GLib's application name.
TEST(AppRun, ClosingTheLastWindowRunsTheHandlerAndQuitEndsTheRun) {
  ASSERT_FALSE(testing::ensure_xvfb_display().empty()) << testing::xvfb_display_error();
  App app(nullptr);
  int launched = 0;
  int closed = 0;
  auto result = app.run([&](AppContext& cx) {
    ++launched;
    cx.set_identity({"com.quillset.Test", "Quillset"});
    auto handle = cx.open_window(options(), [](Window&, AppContext& cx) { return AnyView(cx.new_entity(Shell{})); });
    // Inside the lambda, a failed ASSERT returns only from the callback, not from the test.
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

// An exception thrown in a spawned task ends the run loop and comes out of run as the same type.
TEST(AppRun, AFailureInACallbackStopsTheLoopAndIsRethrown) {
  ASSERT_FALSE(testing::ensure_xvfb_display().empty()) << testing::xvfb_display_error();
  App app(nullptr);
  EXPECT_THROW(
      {
        (void)app.run([](AppContext& cx) {
          cx.spawn([](AppContext&) { throw std::runtime_error("fatal"); }).detach();
        });
      },
      std::runtime_error);
}

// Two "flex: 1" spacers share the free height equally even when one of
// them holds content, so what stands between them is in the middle.
struct SpacedView {
  // Both spacers are flex 1 around a fixed 100 px middle; the bottom one also holds a 24 px text
  // aligned to its end.
  Element render(Window&, Context<SpacedView>&) {
    return div()
        .flex_col()
        .size_full()
        .child(div().id("top").flex_1())
        .child(div().id("middle").h(px(100)).w_full())
        .child(div().id("bottom").flex_row().w_full().flex_1().items_end().child(text("v0.18.1").text_size(px(24))));
  }
};

TEST_F(WindowTest, FlexOneSpacersShareTheFreeSpaceEqually) {
  auto handle = app.cx().open_window(options(), [](Window&, AppContext& cx) { return AnyView(cx.new_entity(SpacedView{})); });
  ASSERT_TRUE(handle.has_value());
  GtkWidget* window = GTK_WIDGET(app.gtk_window(*handle));
  GtkWidget* top = nullptr;
  GtkWidget* bottom = nullptr;
  ASSERT_TRUE(app.run_until([&] {
    top = testing::find_widget(window, "top");
    bottom = testing::find_widget(window, "bottom");
    // Layout is asynchronous; a zero-height bottom means it has not been allocated yet.
    return top != nullptr && bottom != nullptr && gtk_widget_get_height(bottom) > 0;
  }));
  EXPECT_NEAR(gtk_widget_get_height(top), gtk_widget_get_height(bottom), 1);
  // With a window height H, each spacer gets (H − 100) / 2; the tolerance of 1 allows for rounding
  // an odd remainder.
  EXPECT_NEAR(gtk_widget_get_height(top) + gtk_widget_get_height(bottom) + 100, gtk_widget_get_height(window), 1);
}

struct WrappedView {
  // A 120 px column forces the five words to wrap. A 60 px column holds one word wider than
  // itself, and min_w(0) lets the label be narrower than its text.
  Element render(Window&, Context<WrappedView>&) {
    return div()
        .flex_col()
        .size_full()
        .items_start()
        .child(div().flex_col().w(px(120)).child(
            text("alpha beta gamma delta epsilon").id("words").w_full().min_w(px(0))))
        .child(div().flex_col().w(px(60)).child(text("Supercalifragilistic").id("word").w_full().min_w(px(0))));
  }
};

// Text that wraps breaks between words only: a word wider than its line
// stays whole rather than being split across lines.
TEST_F(WindowTest, WrappingTextBreaksBetweenWordsOnly) {
  auto handle =
      app.cx().open_window(options(), [](Window&, AppContext& cx) { return AnyView(cx.new_entity(WrappedView{})); });
  ASSERT_TRUE(handle.has_value());
  GtkWidget* window = GTK_WIDGET(app.gtk_window(*handle));
  GtkWidget* words = nullptr;
  GtkWidget* word = nullptr;
  ASSERT_TRUE(app.run_until([&] {
    words = testing::find_widget(window, "words");
    word = testing::find_widget(window, "word");
    return words != nullptr && word != nullptr && gtk_widget_get_width(word) > 0;
  }));
  PangoLayout* several = gtk_label_get_layout(GTK_LABEL(words));
  const std::string text = pango_layout_get_text(several);
  ASSERT_GT(pango_layout_get_line_count(several), 1);
  for (GSList* l = pango_layout_get_lines_readonly(several); l != nullptr; l = l->next) {
    const auto* line = static_cast<PangoLayoutLine*>(l->data);
    SCOPED_TRACE(text.substr(static_cast<std::size_t>(line->start_index)));
    // A line that starts after a space was broken between words. start_index is a byte offset,
    // which equals the character index in this ASCII text.
    EXPECT_TRUE(line->start_index == 0 || text[static_cast<std::size_t>(line->start_index) - 1] == ' ');
  }
  // The long word stays on one line even though it is wider than its 60 px column.
  EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(word))), 1);
}

}  // namespace
}  // namespace quillset::gui
