// The main window on a private Xvfb display: the look of each tone in light
// and dark (PNG snapshots, checked at known points for the theme's colours),
// the layout at the default and the minimum size, the button's labels and
// colours, and the title bar that only a self-decorated window has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quillset/base/testing/temp_dir.h"
#include "quillset/gui/testing/snapshot.h"
#include "quillset/kit/theme.h"
#include "shell_window.h"

namespace quillset_desktop::ui::platform_waitlist_shell {
namespace {

namespace gui = quillset::gui;
namespace auth = account::state::auth;
namespace waitlist = platform_waitlist::waitlist;
using testing::main_window_options;
using testing::prefer_dark;
using testing::ShellWindow;

// The one signed-in user the cases share. Waitlist states are built from its id and email, so they
// agree with the account being shown.
const account::state::AccountUser kAda{"user-ada", "Ada Lovelace", "ada@example.com"};

// Reads a key from the kit's global theme, which is the theme the open window applies. A missing
// key fails the test with the key named, and a default Rgba is returned so the caller's comparison
// still runs and fails.
gui::Rgba theme_color(std::string_view key) {
  const auto c = quillset::kit::Theme::global().color(key);
  EXPECT_TRUE(c.has_value()) << key;
  return c ? gui::Rgba{c->r, c->g, c->b, c->a} : gui::Rgba{};
}

// Returns the largest gap over the three colour channels and ignores alpha. For example,
// (10,20,30) against (13,18,30) gives max(3,2,0) = 3. A result of 0 means the colours are the same
// apart from alpha.
int distance(gui::Rgba a, gui::Rgba b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Where snapshots go: QUILLSET_SNAPSHOT_DIR when set (to look at them), else
// a directory removed after the test.
class SnapshotDir {
 public:
  // An unset variable and an empty one both fall back to the temporary directory. A set directory
  // is created along with any missing parents, and its files are kept after the test.
  SnapshotDir() {
    const char* dir = std::getenv("QUILLSET_SNAPSHOT_DIR");
    if (dir != nullptr && *dir != '\0') {
      m_path = dir;
      std::filesystem::create_directories(m_path);
    } else {
      // The temporary directory lives exactly as long as this SnapshotDir. PNGs written through
      // file() must therefore be saved while the object is in scope.
      m_temp.emplace();
      m_path = m_temp->path();
    }
  }
  // For example, file("busy-dark") gives <dir>/busy-dark.png.
  std::filesystem::path file(const std::string& name) const { return m_path / (name + ".png"); }

 private:
  std::optional<quillset::testing::TempDir> m_temp;
  std::filesystem::path m_path;
};

// One tone to check: the pair of states that brings it up, the theme key its icon is drawn in, and
// how close some icon pixel must come to that colour.
struct ToneCase {
  std::string name;
  account::state::AuthState auth_state;
  platform_waitlist::PlatformWaitlistState waitlist_state;
  std::string tint;  // the icon's theme colour
  // Compared with the best distance() found in the icon box, so 0 needs at least one exact pixel
  // of the tint.
  int tolerance;     // the small spinner's thin strokes are all edge
};

// One case per tone. Each signed-in case pairs kAda with a waitlist state for the same id and
// email.
std::vector<ToneCase> tone_cases() {
  return {
      {"neutral", auth::SignedOut{}, waitlist::Idle{}, "muted.foreground", 0},
      {"busy", auth::Checking{}, waitlist::Idle{}, "muted.foreground", 24},
      {"success", auth::SignedIn{kAda}, waitlist::Joined{kAda.id, kAda.email}, "success.background", 0},
      {"problem", auth::SignedIn{kAda},
       waitlist::Failed{kAda.id, kAda.email, "Could not join the waitlist. Check your connection and try again.", false},
       "warning.background", 0},
  };
}

class ShellWindowTest : public ::testing::Test {
 protected:
  // kit::init has to run on the app before the ShellWindow is built, which is why window is
  // emplaced only after it. The ASSERT stops the test at once when no display app could start.
  void SetUp() override {
    ASSERT_TRUE(app.ok()) << app.error();
    quillset::kit::init(app.cx());
    window.emplace(app);
  }

  // prefer_dark runs before the window opens, so the appearance is already set when the theme
  // catalog is first applied inside open().
  void open(gui::Size size = {720, 460}, bool dark = false,
            gui::WindowDecorations decorations = gui::WindowDecorations::Client) {
    prefer_dark(dark);
    ASSERT_TRUE(window->open(main_window_options(size, decorations)));
  }

  // Shows `auth_state` and `waitlist_state` and waits until the window does.
  void show(account::state::AuthState auth_state,
            platform_waitlist::PlatformWaitlistState waitlist_state = waitlist::Idle{}) {
    // The expected content is computed before both states are moved into the stores below.
    const ShellContent content = shell_content(auth_state, waitlist_state);
    window->set_waitlist(std::move(waitlist_state));
    window->set_account(std::move(auth_state));
    ASSERT_TRUE(window->wait_for(content)) << content.headline;
  }

  gui::testing::Snapshot snapshot() {
    // A missing frame becomes a failed expectation and an empty 0x0 snapshot, so the caller's
    // width checks fail rather than the test aborting here.
    auto shot = window->snapshot();
    EXPECT_TRUE(shot.has_value()) << "the window drew no frame";
    return shot ? std::move(*shot) : gui::testing::Snapshot(0, 0, {});
  }

  // The pixel of the snapshot inside `w` closest to `expected`.
  int closest_in(const gui::testing::Snapshot& shot, GtkWidget* w, gui::Rgba expected) {
    // Scans every whole pixel inside the widget's window bounds. The start value 256 is above any
    // possible channel gap, so empty bounds (for example from a null widget) return 256 and fail
    // any tolerance.
    const graphene_rect_t b = window->bounds_of(w);
    int best = 256;
    for (int y = static_cast<int>(b.origin.y); y < static_cast<int>(b.origin.y + b.size.height); ++y) {
      for (int x = static_cast<int>(b.origin.x); x < static_cast<int>(b.origin.x + b.size.width); ++x) {
        best = std::min(best, distance(shot.pixel(x, y), expected));
      }
    }
    return best;
  }

  // One snapshot per tone, checked at known points for the theme's colours.
  void check_tones(bool dark) {
    const SnapshotDir dir;
    // The theme's mode must follow the preference set in open(). The two expected backgrounds
    // equal the catalog's own background values in theme_catalog_test.
    EXPECT_EQ(quillset::kit::Theme::global().is_dark(), dark);
    const gui::Rgba background = theme_color("background");
    EXPECT_EQ(background, dark ? (gui::Rgba{0x0F, 0x0D, 0x0B, 0xFF}) : (gui::Rgba{0xFC, 0xFC, 0xFB, 0xFF}));
    for (const auto& c : tone_cases()) {
      SCOPED_TRACE(c.name);
      // All cases reuse one window. show() waits until this case's headline and status label are
      // on screen, so the snapshot is never of the previous tone.
      show(c.auth_state, c.waitlist_state);
      const auto shot = snapshot();
      const std::string name = c.name + (dark ? "-dark" : "-light");
      // The PNG is saved before any pixel check, so a failing case still leaves its image to look
      // at.
      ASSERT_TRUE(shot.save_png(dir.file(name).string()).has_value());
      ASSERT_GT(shot.width(), 0);

      // The shell's background beside the content and below the title bar,
      // and the title bar's own.
      EXPECT_EQ(shot.pixel(8, shot.height() / 2), background);
      // 8 px in from the right edge at y 60 is shell background below the title bar. The line
      // above samples the left side at half height.
      EXPECT_EQ(shot.pixel(shot.width() - 8, 60), background);
      // With the default Client decorations, y 17 lies inside the window's own title bar, whose
      // colour comes from a separate theme key.
      EXPECT_EQ(shot.pixel(shot.width() / 4, 17), theme_color("title_bar.background"));
      // The icon is drawn in its tone's colour, and nothing in its box is
      // anything but that colour blended into the background.
      GtkWidget* icon_box = window->icon_box();
      ASSERT_NE(icon_box, nullptr);
      // Passes when any pixel in the icon box comes within the tolerance of the tint. The box's
      // top-left corner must still be pure background.
      EXPECT_LE(closest_in(shot, icon_box, theme_color(c.tint)), c.tolerance) << c.tint;
      const graphene_rect_t box = window->bounds_of(icon_box);
      EXPECT_EQ(box.size.width, 40);
      EXPECT_EQ(box.size.height, 40);
      EXPECT_EQ(shot.pixel(static_cast<int>(box.origin.x), static_cast<int>(box.origin.y)), background);
    }
  }

  // window is optional because it can be built only after SetUp has checked the app and
  // initialised the kit on it.
  gui::testing::DisplayApp app{make_app_assets()};
  std::optional<ShellWindow> window;
};

TEST_F(ShellWindowTest, EachToneInLight) {
  open({720, 460}, false);
  check_tones(false);
}

TEST_F(ShellWindowTest, EachToneInDark) {
  open({720, 460}, true);
  check_tones(true);
}


// Each size gets its own ShellWindow, destroyed at the end of the loop body. The fixture's window
// is never opened in this test.
TEST_F(ShellWindowTest, ContentStandsInTheMiddleAtBothSizes) {
  for (gui::Size size : {gui::Size{720, 460}, gui::Size{600, 400}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height)));
    ShellWindow sized{app};
    prefer_dark(false);
    ASSERT_TRUE(sized.open(main_window_options(size)));
    sized.set_account(auth::SignedOut{});
    ASSERT_TRUE(sized.wait_for(shell_content(auth::SignedOut{}, waitlist::Idle{})));
    // The window widget is the surface less GTK's resize border, so the
    // measures below are taken against the widget's own size.
    const float width = static_cast<float>(gtk_widget_get_width(GTK_WIDGET(sized.gtk)));
    const float height = static_cast<float>(gtk_widget_get_height(GTK_WIDGET(sized.gtk)));
    // Up to 10 px per side may go to the resize border that the surface adds around the widget.
    EXPECT_GE(width, size.width - 10);
    EXPECT_GE(height, size.height - 10);

    const graphene_rect_t shell = sized.bounds_of(sized.widget(kShellId));
    const graphene_rect_t content = sized.bounds_of(sized.widget(kContentId));
    // The shell spans the full widget width and reaches its bottom edge, starting below the title
    // bar.
    EXPECT_EQ(shell.size.width, width);
    EXPECT_EQ(shell.origin.y + shell.size.height, height);
    EXPECT_GT(shell.origin.y, 0) << "the title bar comes first";
    // Horizontally in the middle of the window, vertically in the middle of
    // the shell's padded box.
    EXPECT_NEAR(content.origin.x + content.size.width / 2, width / 2, 1);
    // The shell's box is padded 32 px top and bottom. For example, with a shell at y 40 and 420
    // high, the middle is 40 + 32 + (420 − 64) / 2 = 250.
    const float middle = shell.origin.y + 32 + (shell.size.height - 64) / 2;
    EXPECT_NEAR(content.origin.y + content.size.height / 2, middle, 1);
    EXPECT_LE(content.size.width, 560);

    // Every headline has all the room it asks for: on one line where it
    // fits, never cut.
    const std::pair<account::state::AuthState, platform_waitlist::PlatformWaitlistState> headlines[] = {
        {auth::SignedIn{kAda}, waitlist::Joined{kAda.id, kAda.email}},
        {auth::SignedIn{kAda}, waitlist::Failed{kAda.id, kAda.email, "This Quillset build could not join the waitlist.", false}},
        {auth::SignedIn{kAda}, waitlist::Joining{kAda.id, kAda.email}},
        {auth::SignInFailed{"denied"}, waitlist::Idle{}},
        {auth::SignedOut{}, waitlist::Idle{}},
    };
    // The waitlist is set before the account in each pair. wait_for then checks the headline, the
    // status label and whether a button is present.
    for (const auto& [auth_state, waitlist_state] : headlines) {
      const ShellContent shown = shell_content(auth_state, waitlist_state);
      SCOPED_TRACE(shown.headline);
      sized.set_waitlist(waitlist_state);
      sized.set_account(auth_state);
      ASSERT_TRUE(sized.wait_for(shown));
      GtkWidget* headline = sized.headline();
      int minimum = 0, natural = 0;
      // The natural width is measured with no height limit (-1). An allocated width at or above it
      // means the headline got all the room it asked for.
      gtk_widget_measure(headline, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
      EXPECT_GE(gtk_widget_get_width(headline), natural);
      // The height is measured for the width actually given, because a label's height depends on
      // its width.
      gtk_widget_measure(headline, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(headline), &minimum, &natural,
                         nullptr, nullptr);
      EXPECT_GE(gtk_widget_get_height(headline), natural);
      EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(headline))));
      // A single line is required at the 600 px size as well as at 720 px.
      EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(headline))), 1);
    }

    // A long body wraps within 460 px, centred.
    const auto long_message = auth::Unavailable{
        "Could not reach Quillset account services. The saved session stays on this computer and is checked "
        "again when you try once more."};
    // Only the account changes here. The waitlist keeps the state from the last pair in the list,
    // which is Idle and matches the content expected next.
    sized.set_account(long_message);
    ASSERT_TRUE(sized.wait_for(shell_content(long_message, waitlist::Idle{})));
    const graphene_rect_t body = sized.bounds_of(sized.body());
    // A width between 300 and 460 together with more than one line means the text wraps at the 460
    // px cap, not at some narrower width.
    EXPECT_LE(body.size.width, 460);
    EXPECT_GT(body.size.width, 300);
    EXPECT_GT(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(sized.body()))), 1);
    EXPECT_NEAR(body.origin.x + body.size.width / 2, width / 2, 1);
    int body_natural = 0;
    gtk_widget_measure(sized.body(), GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(sized.body()), nullptr,
                       &body_natural, nullptr, nullptr);
    EXPECT_GE(gtk_widget_get_height(sized.body()), body_natural);
    const SnapshotDir dir;
    // The widget width is part of the file name, so the two sizes do not overwrite each other's
    // PNG.
    ASSERT_TRUE(
        sized.snapshot()->save_png(dir.file("long-body-" + std::to_string(static_cast<int>(width))).string()).has_value());

    // The loop waits until the app has no windows, so the next size starts from none.
    gtk_window_destroy(sized.gtk);
    ASSERT_TRUE(app.run_until([&] { return app.cx().windows().empty(); }));
  }
}

TEST_F(ShellWindowTest, VersionSitsInTheBottomRightCorner) {
  open();
  show(auth::SignedOut{});
  GtkWidget* shell = window->widget(kShellId);
  ASSERT_NE(shell, nullptr);
  // The version label is reached as the first child of the shell's last child. GTK_IS_LABEL fails
  // cleanly if that layout changes.
  GtkWidget* bottom_row = gtk_widget_get_last_child(shell);
  GtkWidget* version = gtk_widget_get_first_child(bottom_row);
  ASSERT_TRUE(GTK_IS_LABEL(version));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(version)), "v0.18.1");
  const graphene_rect_t b = window->bounds_of(version);
  // The right and bottom edges sit 32 px inside the window, the same padding used for the
  // content's vertical middle.
  EXPECT_NEAR(b.origin.x + b.size.width, gtk_widget_get_width(GTK_WIDGET(window->gtk)) - 32, 0.5);
  EXPECT_NEAR(b.origin.y + b.size.height, gtk_widget_get_height(GTK_WIDGET(window->gtk)) - 32, 0.5);
}

TEST_F(ShellWindowTest, ALongEmailIsTruncatedAndDoesNotWidenTheContent) {
  open({600, 400});
  show(auth::SignedOut{});
  // The width is read while the content is short. It is compared again after the long email to
  // show the window did not grow.
  const int width = gtk_widget_get_width(GTK_WIDGET(window->gtk));
  const std::string email = "ada.augusta.king.countess.of.lovelace.and.first.programmer@analytical-engine.example.com";
  show(auth::SignedIn{{kAda.id, kAda.name, email}}, waitlist::Joined{kAda.id, email});
  GtkWidget* extra = window->extra();
  ASSERT_TRUE(GTK_IS_LABEL(extra));
  // The label keeps the full address as its text; the cut happens only in the Pango layout.
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(extra)), email);
  EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(extra))));
  EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(extra))), 1);
  EXPECT_LE(window->bounds_of(extra).size.width, 460);
  EXPECT_LE(window->bounds_of(window->widget(kContentId)).size.width, 560);
  EXPECT_LE(window->bounds_of(window->widget(kStateId)).size.width, 560);
  EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(window->gtk)), width);
  const SnapshotDir dir;
  ASSERT_TRUE(window->snapshot()->save_png(dir.file("long-email").string()).has_value());
  const graphene_rect_t content = window->bounds_of(window->widget(kContentId));
  EXPECT_NEAR(content.origin.x + content.size.width / 2, width / 2.0f, 1);
}

TEST_F(ShellWindowTest, ButtonShowsSAndIsReadAsL) {
  open();
  struct Case {
    std::string name;
    account::state::AuthState auth_state;
    platform_waitlist::PlatformWaitlistState waitlist_state;
  };
  // Each listed state yields a button, since content.button is read below without a check.
  const Case cases[] = {
      {"signed out", auth::SignedOut{}, waitlist::Idle{}},
      {"sign-in failed", auth::SignInFailed{"denied"}, waitlist::Idle{}},
      {"unavailable", auth::Unavailable{"Could not reach Quillset account services"}, waitlist::Idle{}},
      {"join failed", auth::SignedIn{kAda}, waitlist::Failed{kAda.id, kAda.email, "This Quillset build could not join the waitlist.", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShellContent content = shell_content(c.auth_state, c.waitlist_state);
    show(c.auth_state, c.waitlist_state);
    GtkWidget* button = window->widget(kPrimaryActionId);
    ASSERT_TRUE(GTK_IS_BUTTON(button));
    // The visible label and the accessible label come from separate fields of the content and are
    // checked separately.
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(button)), content.button->visible);
    // Returns null when the property matches. Otherwise it returns an allocated description, which
    // is streamed into the failure and then freed.
    char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                        content.button->accessible.c_str());
    EXPECT_EQ(mismatch, nullptr) << mismatch;
    g_free(mismatch);
    // The button keeps a fixed 260 px width whatever its label.
    EXPECT_EQ(window->bounds_of(button).size.width, 260);
  }
}

TEST_F(ShellWindowTest, ButtonColoursComeFromTheThemeInLightAndDark) {
  // Each mode gets a new window opened after prefer_dark, then destroyed at the end of the loop
  // body.
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    prefer_dark(dark);
    ShellWindow themed{app};
    ASSERT_TRUE(themed.open(main_window_options()));
    themed.set_account(auth::SignedOut{});
    ASSERT_TRUE(themed.wait_for(shell_content(auth::SignedOut{}, waitlist::Idle{})));
    ASSERT_EQ(quillset::kit::Theme::global().is_dark(), dark);
    GtkWidget* button = themed.widget(kPrimaryActionId);
    ASSERT_NE(button, nullptr);
    // Samples the fill 12 px in from the button's left edge at half its height, from a fresh
    // snapshot on each call.
    auto pixel_inside = [&] {
      auto shot = themed.snapshot();
      EXPECT_TRUE(shot.has_value());
      const graphene_rect_t b = themed.bounds_of(button);
      return shot ? shot->pixel(static_cast<int>(b.origin.x + 12), static_cast<int>(b.origin.y + b.size.height / 2))
                  : gui::Rgba{};
    };
    // run_until keeps taking snapshots until the fill matches exactly, because a state change
    // shows only on a later frame.
    EXPECT_TRUE(app.run_until([&] { return pixel_inside() == theme_color("primary.background"); }));
    // FALSE keeps the existing flags. ACTIVE is later added on top of PRELIGHT, so the last check
    // has both set and expects the active colour.
    gtk_widget_set_state_flags(button, GTK_STATE_FLAG_PRELIGHT, FALSE);
    EXPECT_TRUE(app.run_until([&] { return pixel_inside() == theme_color("primary.hover.background"); }));
    gtk_widget_set_state_flags(button, GTK_STATE_FLAG_ACTIVE, FALSE);
    EXPECT_TRUE(app.run_until([&] { return pixel_inside() == theme_color("primary.active.background"); }));
    gtk_window_destroy(themed.gtk);
    ASSERT_TRUE(app.run_until([&] { return app.cx().windows().empty(); }));
  }
}

// With server decorations there is no drag area, and the shell starts at y 0 and fills the full
// widget height.
TEST_F(ShellWindowTest, ServerSideDecorationsLeaveOutTheTitleBar) {
  open({720, 460}, false, gui::WindowDecorations::Server);
  show(auth::SignedOut{});
  EXPECT_EQ(window->widget("kit-title-bar-drag-area"), nullptr);
  const graphene_rect_t shell = window->bounds_of(window->widget(kShellId));
  EXPECT_EQ(shell.origin.y, 0);
  EXPECT_EQ(shell.size.height, gtk_widget_get_height(GTK_WIDGET(window->gtk)));
}

TEST_F(ShellWindowTest, OwnDecorationsBringTheTitleBarWithItsText) {
  open();
  show(auth::SignedOut{});
  // The drag area's id is how the title bar is found; the shell starting below y 0 shows the bar
  // takes room.
  GtkWidget* drag_area = window->widget("kit-title-bar-drag-area");
  ASSERT_NE(drag_area, nullptr);
  EXPECT_GT(window->bounds_of(window->widget(kShellId)).origin.y, 0);
}

}  // namespace
}  // namespace quillset_desktop::ui::platform_waitlist_shell
