// What a screen reader reads of materialised element trees, read over real
// AT-SPI (a private session bus, the accessibility bus and its registry)
// from a window under Xvfb, in this process and in another one.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "quillset/base/testing/session_bus.h"
#include "quillset/gui/testing/atspi.h"
#include "quillset/gui/testing/display_app.h"
#include "quillset/gui/testing/xvfb_display.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"

namespace quillset::gui {
namespace {

using namespace std::chrono_literals;
using testing::AccessibleNode;
using testing::AtspiReader;

// A view whose tree the test replaces between renders.
struct Scene {
  // This is called on every render, so show() can swap it and notify to change what the window
  // displays.
  std::function<Element()> tree;
  Element render(Window&, Context<Scene>&) { return tree(); }
};

// One DisplayApp and one AT-SPI reader are shared by every test. Each test opens one window with
// open(), may replace its tree with show(), takes snapshots with read(), and has its window closed
// in TearDown.
class AtspiWindowTest : public ::testing::Test {
 protected:
  // One application for every test of the process: GTK starts and joins the
  // accessibility bus once a process.
  static void SetUpTestSuite() {
    // The accessibility bus is prepared before the DisplayApp is made. If this fails, app stays
    // null and only setup_error is set.
    auto bus = testing::ensure_accessibility_in_this_process();
    if (!bus) {
      // Errors are stored rather than failing here, so every test of the suite reports the same
      // message from SetUp.
      setup_error = new std::string(bus.error());
      return;
    }
    app = new testing::DisplayApp();
    // If connect fails, app exists but reader stays null. SetUp still stops the test on
    // setup_error.
    auto connected = AtspiReader::connect(**bus);
    if (!connected) {
      setup_error = new std::string(connected.error());
      return;
    }
    reader = new AtspiReader(std::move(*connected));
  }

  void SetUp() override {
    // This must come before the app->ok() check: when setup failed early, app is null, and the
    // ASSERT returns before app is touched. The streamed *setup_error is evaluated only on
    // failure, so it never dereferences null.
    ASSERT_EQ(setup_error, nullptr) << *setup_error;
    ASSERT_TRUE(app->ok()) << app->error();
  }

  void TearDown() override {
    // app is null when suite setup failed before creating it.
    if (app != nullptr && app->window(window) != nullptr) {
      // Closing is only requested here; run_until pumps the loop until the handle resolves to no
      // window, so the window is gone before the next test opens its own.
      app->window(window)->close();
      app->run_until([&] { return app->window(window) == nullptr; });
    }
  }

  // Opens a window showing `tree` and returns its frame once its content
  // has reached the bus.
  testing::AccessibleRef open(std::function<Element()> tree, std::string_view first_name) {
    // The window is titled after the running test, so its frame has a distinct name among the
    // windows of the shared application.
    const std::string title = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    WindowOptions options;
    options.title = title;
    options.default_size = {720, 460};
    // The factory moves tree into a new Scene entity and keeps the handle in scene, which show()
    // later updates.
    auto handle = app->cx().open_window(options, [&](Window&, AppContext& cx) {
      scene = cx.new_entity(Scene{std::move(tree)});
      return AnyView(*scene);
    });
    EXPECT_TRUE(handle.has_value());
    // This records the handle that TearDown and gtk_window use; a default handle is stored when
    // opening failed.
    window = handle.value_or(WindowHandle());
    // This waits until this process's application object is on the registry, looked up by pid.
    auto root = reader->wait_for_application(getpid());
    EXPECT_TRUE(root) << root.error();
    // An empty ref is returned after the EXPECT has recorded the failure, so the test goes on and
    // fails on its own checks.
    if (!root) return {};
    // The frame can be on the bus before its content, so after the frame this also waits for a
    // label named first_name. Reads that follow then see the rendered tree.
    auto frame = reader->wait_for_node(*root, "frame", title);
    EXPECT_TRUE(frame) << frame.error();
    if (!frame) return {};
    auto shown = reader->wait_for_node(frame->ref, "label", first_name);
    EXPECT_TRUE(shown) << shown.error();
    // The frame is returned even when the label wait failed, since only an EXPECT checks it.
    return frame->ref;
  }

  // Needs scene to have been set by open(). After the notify the bus updates later, so callers
  // wait_for_node for a new name before reading, as the tests do.
  void show(std::function<Element()> tree) {
    scene->update(app->cx(), [&](Scene& s, Context<Scene>& cx) {
      s.tree = std::move(tree);
      cx.notify();
    });
  }

  // Takes a snapshot of the whole subtree under root. On failure an empty node is returned, so
  // comparisons fail next to the recorded error instead of crashing.
  AccessibleNode read(const testing::AccessibleRef& root) {
    auto tree = reader->read_tree(root);
    EXPECT_TRUE(tree) << tree.error();
    return tree ? *tree : AccessibleNode{};
  }

  // These are heap pointers shared by all tests; a non-null setup_error means SetUpTestSuite
  // stopped early.
  static inline std::string* setup_error = nullptr;
  static inline testing::DisplayApp* app = nullptr;  // kept to the process's end
  static inline AtspiReader* reader = nullptr;
  // This is set only by open(); show() dereferences it without a check.
  std::optional<Entity<Scene>> scene;
  WindowHandle window;
};

// The names of the labels of a tree, in order.
void collect_labels(const AccessibleNode& node, std::vector<std::string>& out) {
  // The walk is pre-order and depth-first: a node's own label comes before its children's, and
  // children go left to right. For example, div[text A, text B] gives {"A", "B"}.
  if (node.role == "label") out.push_back(node.name);
  for (const auto& child : node.children) collect_labels(child, out);
}

std::vector<std::string> label_names(const AccessibleNode& node) {
  std::vector<std::string> out;
  collect_labels(node, out);
  return out;
}

TEST_F(AtspiWindowTest, TextsAreReadAsTheirText) {
  struct Case {
    Element element;
    std::string name;
  };
  const auto first = [] {
    std::vector<Case> cases;
    cases.push_back({text("Quillset for Linux"), "Quillset for Linux"});
    cases.push_back({text("Sign in to join the waitlist. We\u2019ll send one email when it\u2019s ready."),
                     "Sign in to join the waitlist. We\u2019ll send one email when it\u2019s ready."});
    // A label overrides the visible text as the name that is read.
    cases.push_back({text("v0.18.1").label("Version 0.18.1"), "Version 0.18.1"});
    cases.push_back({text("Checking your account\u2026"), "Checking your account\u2026"});
    // An empty text (an account without an e-mail) is read as nothing.
    cases.push_back({text(""), ""});
    return cases;
  };
  // The next render: a text that loses its label reads its text again, and
  // a changed text is read as the new one.
  const auto second = [] {
    std::vector<Case> cases;
    cases.push_back({text("Finish signing in"), "Finish signing in"});
    cases.push_back({text("Complete sign-in in your browser."), "Complete sign-in in your browser."});
    cases.push_back({text("v0.18.1"), "v0.18.1"});
    cases.push_back({text("Checking your account\u2026").label("Checking"), "Checking"});
    return cases;
  };
  // Cases are taken by value and their elements are moved out, so every render calls first() or
  // second() again to get fresh elements.
  const auto tree_of = [](std::vector<Case> cases) {
    Element root = div().flex_col();
    for (auto& c : cases) root.child(std::move(c.element));
    return root;
  };
  const auto names_of = [](const std::vector<Case>& cases) {
    std::vector<std::string> names;
    for (const auto& c : cases) names.push_back(c.name);
    return names;
  };

  const auto root = open([&] { return tree_of(first()); }, "Quillset for Linux");
  // The expected list holds five names with the last one empty, so the empty text must still be a
  // label node, just with an empty name.
  EXPECT_EQ(label_names(read(root)), names_of(first())) << read(root).outline();

  show([&] { return tree_of(second()); });
  // This waits for the first new name before comparing, so the comparison is not made against the
  // old tree still on the bus.
  ASSERT_TRUE(reader->wait_for_node(root, "label", "Finish signing in"));
  EXPECT_EQ(label_names(read(root)), names_of(second())) << read(root).outline();
}

// Region, Main and Status must map to three different AT-SPI roles: panel, document text and
// status bar.
TEST_F(AtspiWindowTest, TheShellsThreeRolesStayDistinct) {
  const auto root = open(
      [] {
        return div()
            .id("platform-waitlist-shell")
            .role(AccessibleRole::Region)
            .label("Quillset for Linux")
            .flex_col()
            .child(div()
                       .id("platform-waitlist-content")
                       .role(AccessibleRole::Main)
                       .label("Linux availability")
                       .child(div()
                                  .id("platform-waitlist-status")
                                  .role(AccessibleRole::Status)
                                  .label("Quillset for Linux. Checking your account\u2026")
                                  .child(text("Quillset for Linux"))));
      },
      "Quillset for Linux");
  const AccessibleNode tree = read(root);
  const AccessibleNode* shell = tree.find("panel", "Quillset for Linux");
  const AccessibleNode* content = tree.find("document text", "Linux availability");
  const AccessibleNode* status = tree.find("status bar", "Quillset for Linux. Checking your account\u2026");
  ASSERT_NE(shell, nullptr) << tree.outline();
  ASSERT_NE(content, nullptr) << tree.outline();
  ASSERT_NE(status, nullptr) << tree.outline();
  // Nested as built: shell > content > status.
  EXPECT_NE(shell->find("document text", "Linux availability"), nullptr);
  // Here find matches on role alone, with any name.
  EXPECT_NE(content->find("status bar"), nullptr);
  // A set of three roles has size 3 only when all three are pairwise different.
  EXPECT_EQ((std::set<std::string>{shell->role, content->role, status->role}).size(), 3u);
}

// Each role gets its own labelled child, and the role read for it must match the table. A null
// entry means the node must not be found at all.
TEST_F(AtspiWindowTest, EveryRoleReachesAtspiAsDocumented) {
  struct Case {
    AccessibleRole role;
    const char* atspi;  // null: not exported
  };
  const std::vector<Case> cases = {
      {AccessibleRole::Generic, "filler"},        {AccessibleRole::Group, "panel"},
      {AccessibleRole::Region, "panel"},          {AccessibleRole::Main, "document text"},
      {AccessibleRole::Status, "status bar"},     {AccessibleRole::Document, "document text"},
      {AccessibleRole::Banner, "filler"},         {AccessibleRole::Heading, "heading"},
      {AccessibleRole::Label, "label"},           {AccessibleRole::Img, "image"},
      {AccessibleRole::Button, "push button"},    {AccessibleRole::Alert, "alert"},
      {AccessibleRole::Presentation, nullptr},
  };
  const auto root = open(
      [&] {
        Element e = div().flex_col().child(text("roles"));
        for (std::size_t i = 0; i < cases.size(); ++i) {
          // Children are named by their index in cases; for example Button is index 10 and reads
          // "role 10", and Presentation is "role 12".
          e.child(div().role(cases[i].role).label("role " + std::to_string(i)));
        }
        return e;
      },
      "roles");
  const AccessibleNode tree = read(root);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "role " + std::to_string(i);
    std::string found;
    // Names are compared whole, so "role 1" never matches "role 10". found keeps the role of the
    // last match in pre-order and stays empty when nothing matches.
    std::function<void(const AccessibleNode&)> visit = [&](const AccessibleNode& n) {
      if (n.name == name) found = n.role;
      for (const auto& c : n.children) visit(c);
    };
    visit(tree);
    EXPECT_EQ(found, cases[i].atspi ? cases[i].atspi : "") << name << "\n" << tree.outline();
  }
}

// A separate view entity whose root is a labelled Group, which reads as a "panel".
struct Content {
  Element render(Window&, Context<Content>&) {
    return div().id("content").role(AccessibleRole::Group).label("Content").child(text("inside"));
  }
};

// The sizing set on a view element (flex_1, w_full, h) must apply to the view's own root, with no
// wrapper box in between.
TEST_F(AtspiWindowTest, AViewElementsOwnStyleSizesItsTree) {
  // The entity is made before open and captured by value, so every render refers to the same live
  // view.
  const Entity<Content> content = app->cx().new_entity(Content{});
  const auto root = open(
      [content] {
        // The kit's root view: a title bar, then the content in the room left.
        return div()
            .flex_col()
            .size_full()
            .child(div().h(px(34)).w_full().child(text("Title")))
            .child(view(AnyView(content)).flex_1().w_full());
      },
      "inside");
  auto node = reader->wait_for_node(root, "panel", "Content");
  ASSERT_TRUE(node) << node.error();
  GtkWidget* gtk = GTK_WIDGET(app->gtk_window(window));
  // Before GTK allocates the window its height is 0, so the extents are read only after the loop
  // has laid it out.
  ASSERT_TRUE(app->run_until([&] { return gtk_widget_get_height(gtk) > 0; }));
  const int width = gtk_widget_get_width(gtk);
  const int height = gtk_widget_get_height(gtk);
  auto extents = reader->extents(node->ref);
  ASSERT_TRUE(extents) << extents.error();
  // The content starts under the 34-pixel title bar and takes the rest of the window; for example,
  // a 460-pixel-high window leaves 426.
  EXPECT_EQ(*extents, (testing::Extents{0, 34, width, height - 34}));
  // The view's root stands in the view element's place, with no box between.
  GtkWidget* widget = testing::find_widget(gtk, "content");
  ASSERT_NE(widget, nullptr);
  // The content's previous sibling is its parent's first child, so the content is the second child
  // of the title bar's parent, not nested in an extra box.
  EXPECT_EQ(gtk_widget_get_prev_sibling(widget), gtk_widget_get_first_child(gtk_widget_get_parent(widget)));
  EXPECT_EQ(gtk_widget_get_height(widget), height - 34);

  // What the view's tree sets itself stays where the element sets nothing.
  const Entity<Content> narrow = app->cx().new_entity(Content{});
  show([narrow] {
    return div().flex_col().size_full().child(div().h(px(34)).child(text("Title"))).child(view(AnyView(narrow)).h(px(100)));
  });
  // The poll goes through the old ref until a height of 100 shows up.
  ASSERT_TRUE(app->run_until([&] {
    auto e = reader->extents(node->ref);
    return e && e->height == 100;
  })) << "the content was not resized by its view element";
  // The panel is looked up again so the extents come from the node now on the bus.
  auto resized = reader->extents(reader->wait_for_node(root, "panel", "Content")->ref);
  ASSERT_TRUE(resized) << resized.error();
  // y stays 34 under the title bar and the height is the element's 100, while the width is
  // unchanged.
  EXPECT_EQ(*resized, (testing::Extents{0, 34, width, 100}));
}

TEST_F(AtspiWindowTest, AButtonIsReadByItsLabelAndItsClickActionRunsTheHandler) {
  // clicks is captured by reference in both the tree and the handler. The label reads it at render
  // time, which is why a fresh render after the click shows the new count.
  int clicks = 0;
  const auto tree = [&clicks] {
    return div()
        .flex_col()
        .child(text("Clicked " + std::to_string(clicks)))
        .child(button("primary")
                   .text("Sign in to join")
                   .label("Sign in to Quillset and join the Linux waitlist")
                   .on_click([&clicks](Window&, AppContext&) { ++clicks; }))
        .child(button("plain").text("Try again"));
  };
  const auto root = open(tree, "Clicked 0");
  auto button = reader->wait_for_node(root, "push button", "Sign in to Quillset and join the Linux waitlist");
  ASSERT_TRUE(button) << button.error();
  // The visible label is the button's child.
  ASSERT_EQ(button->children.size(), 1u) << button->outline();
  EXPECT_EQ(button->children[0].name, "Sign in to join");
  auto actions = reader->actions(button->ref);
  ASSERT_TRUE(actions) << actions.error();
  // The button exposes exactly one action, named "Click".
  EXPECT_EQ(*actions, std::vector<std::string>{"Click"});
  // Without a label of its own a button is read by its visible text.
  EXPECT_TRUE(reader->wait_for_node(root, "push button", "Try again"));

  // The click goes through AT-SPI, and the handler runs on the app's loop, so the test pumps the
  // loop until the count changes.
  ASSERT_TRUE(reader->click(button->ref));
  ASSERT_TRUE(app->run_until([&] { return clicks == 1; }));
  // The handler only increments a local int and notifies nothing, so the test re-renders the
  // window itself.
  show(tree);
  EXPECT_TRUE(reader->wait_for_node(root, "label", "Clicked 1"));

  // Asking for an action the button lacks fails, and the error names the action that was
  // requested.
  auto missing = reader->do_action(button->ref, "expand");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no expand action"), std::string::npos) << missing.error();
  // A short timeout is used because this wait is meant to fail.
  auto absent = reader->wait_for_node(root, "push button", "Nothing like it", 200ms);
  ASSERT_FALSE(absent);
  // The failure shows what was there instead.
  EXPECT_NE(absent.error().find("push button \"Sign in to Quillset and join the Linux waitlist\""), std::string::npos)
      << absent.error();
}

// Every element reads either as a real role with a meaningful name or not at all, never under a
// name taken from its type.
TEST_F(AtspiWindowTest, NoElementIsReadByItsTypeName) {
  struct Case {
    const char* name;
    Element element;
    const char* role;   // what it reads as; null: hidden from assistive technology
    const char* label;
  };
  std::vector<Case> cases;
  cases.push_back({"an unlabelled icon is decoration", icon("icons/none.svg").square(px(40)), nullptr, ""});
  cases.push_back({"an unlabelled spinner is decoration", spinner(), nullptr, ""});
  cases.push_back({"a labelled icon reads as what it shows", icon("icons/none.svg").label("Joined"), "image", "Joined"});
  cases.push_back({"an unlabelled banner reads as nothing", div().role(AccessibleRole::Banner).child(text("bar")),
                   "filler", ""});
  cases.push_back({"an unlabelled image role reads as nothing", div().role(AccessibleRole::Img).child(text("pic")),
                   "image", ""});
  const auto root = open(
      [&] {
        Element e = div().flex_col().child(text("names"));
        // Each case is wrapped in a Group labelled with its description, found later as a "panel".
        // Elements are copied from cases, so each render can rebuild the tree.
        for (const auto& c : cases) e.child(div().role(AccessibleRole::Group).label(c.name).child(c.element));
        return e;
      },
      "names");
  const AccessibleNode tree = read(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessibleNode* group = tree.find("panel", c.name);
    ASSERT_NE(group, nullptr) << tree.outline();
    // A hidden element leaves its group with no accessible children.
    if (c.role == nullptr) {
      EXPECT_TRUE(group->children.empty()) << group->outline();
      continue;
    }
    ASSERT_FALSE(group->children.empty()) << group->outline();
    // Only the group's first child is checked.
    EXPECT_EQ(group->children[0].role, c.role) << group->outline();
    EXPECT_EQ(group->children[0].name, c.label) << group->outline();
  }
}

TEST_F(AtspiWindowTest, AButtonsExtentsIncludeItsPadding) {
  // Without the toolkit theme's border, as the component kit draws buttons:
  // what is left between the drawn edge and the content is the padding.
  GtkCssProvider* flat = gtk_css_provider_new();
  // A length of -1 means the CSS string is NUL-terminated.
  gtk_css_provider_load_from_data(flat, "button#padded { border: none; }", -1);
  // One above the application priority, so this rule wins over other application-level rules.
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(flat),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // Removes the provider and drops its reference when the test returns, including after a failed
  // ASSERT, so later tests in this process keep the theme's button border.
  struct Unload {
    GtkCssProvider* provider;
    ~Unload() {
      gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider));
      g_object_unref(provider);
    }
  } unload{flat};
  const auto root = open(
      [] {
        return div()
            .flex_col()
            .items_center()
            .child(text("padded"))
            .child(div().w(px(260)).child(
                button("padded").text("Sign in to join").padding(px(0), px(20)).h(px(44)).w_full()));
      },
      "padded");
  auto button = reader->wait_for_node(root, "push button", "Sign in to join");
  ASSERT_TRUE(button) << button.error();
  GtkWidget* gtk = GTK_WIDGET(app->gtk_window(window));
  GtkWidget* drawn = testing::find_widget(gtk, "padded");
  ASSERT_NE(drawn, nullptr);
  // This waits for GTK to allocate the button before measuring it.
  ASSERT_TRUE(app->run_until([&] { return gtk_widget_get_width(drawn) > 0; }));
  graphene_rect_t bounds;
  // Bounds are taken relative to the window widget, the same origin the extents use, and are then
  // truncated to int for comparison.
  ASSERT_TRUE(gtk_widget_compute_bounds(drawn, gtk, &bounds));
  auto extents = reader->extents(button->ref);
  ASSERT_TRUE(extents) << extents.error();
  EXPECT_EQ(*extents, (testing::Extents{static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                                        static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)}));
  // 260 comes from the parent's w(260) through w_full, and 44 from h(44); the padding lies inside
  // these edges.
  EXPECT_EQ(extents->width, 260);
  EXPECT_EQ(extents->height, 44);
}

// Runs the fixture application with `env`, reads it, counts once and quits
// it through its buttons.
void drive_fixture_app(const testing::AccessibilityBus& bus, std::vector<std::string> env) {
  // envp points into the strings of env, which this function owns by value until it returns.
  // posix_spawn needs the terminating null.
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {QUILLSET_ATSPI_FIXTURE_APP, nullptr};
  pid_t pid = -1;
  // posix_spawn returns 0 on success. The child gets only env, not this process's environment.
  ASSERT_EQ(posix_spawn(&pid, QUILLSET_ATSPI_FIXTURE_APP, nullptr, nullptr, const_cast<char* const*>(argv),
                        envp.data()),
            0);
  // Reap holds pid by reference, so setting pid to -1 after a clean exit disarms it. Otherwise any
  // early return through an ASSERT kills and reaps the child, leaving no zombie.
  struct Reap {
    pid_t& pid;
    ~Reap() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};

  // This is a new connection to the given bus, separate from the fixture's shared reader.
  auto reader = AtspiReader::connect(bus);
  ASSERT_TRUE(reader) << reader.error();
  // The child's application object is found by the pid that posix_spawn returned.
  auto root = reader->wait_for_application(pid);
  ASSERT_TRUE(root) << root.error();
  auto counter = reader->wait_for_node(*root, "panel", "Counter");
  ASSERT_TRUE(counter) << counter.error();
  EXPECT_NE(counter->find("label", "Clicked 0"), nullptr) << counter->outline();

  auto count = reader->wait_for_node(*root, "push button", "Count clicks");
  ASSERT_TRUE(count) << count.error();
  ASSERT_TRUE(reader->click(count->ref));
  EXPECT_TRUE(reader->wait_for_node(*root, "label", "Clicked 1"));

  auto quit = reader->wait_for_node(*root, "push button", "Quit");
  ASSERT_TRUE(quit) << quit.error();
  ASSERT_TRUE(reader->click(quit->ref));
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // With WNOHANG, waitpid returns 0 while the child is still running, so the loop polls for up to
  // ten seconds.
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    // poll with no descriptors and a 10 ms timeout is used as a short sleep.
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);
  }
  // When the deadline passes, status is still -1, which is not an exit status, and Reap then kills
  // the child.
  ASSERT_TRUE(WIFEXITED(status)) << "the application did not quit";
  // The child has already been reaped, so this disarms Reap.
  pid = -1;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The end-to-end way: the application is another process.
TEST(AtspiReader, ReadsAndDrivesAnotherProcess) {
  // The child opens its window on the Xvfb display, so that display must be running first.
  ASSERT_FALSE(testing::ensure_xvfb_display().empty()) << "Xvfb did not start";
  auto bus = testing::AccessibilityBus::start();
  ASSERT_TRUE(bus) << bus.error();
  // The child is given the environment that the bus object prepares for applications.
  drive_fixture_app(**bus, (*bus)->app_environ());
}

TEST(AtspiReader, ReadsAnotherProcessBehindASessionBusStartedElsewhere) {
  ASSERT_FALSE(testing::ensure_xvfb_display().empty()) << "Xvfb did not start";
  // A session bus that activates nothing, as the Secret Service daemon's.
  quillset::testing::SessionBus::Options plain;
  // emplace leaves service_dirs set but empty, unlike leaving it unset.
  plain.service_dirs.emplace();
  auto session = quillset::testing::SessionBus::start(plain);
  ASSERT_TRUE(session) << session.error();
  // The accessibility bus attaches to the given session bus rather than starting its own; the next
  // check confirms it reports that address.
  auto bus = testing::AccessibilityBus::start_on((*session)->address());
  ASSERT_TRUE(bus) << bus.error();
  EXPECT_EQ((*bus)->session_bus_address(), (*session)->address());
  drive_fixture_app(**bus, (*bus)->app_environ());
}

TEST(AtspiReader, AProcessThatNeverRegistersIsAnError) {
  auto bus = testing::AccessibilityBus::start();
  ASSERT_TRUE(bus) << bus.error();
  auto reader = AtspiReader::connect(**bus);
  ASSERT_TRUE(reader) << reader.error();
  // This process shows no window on that bus.
  auto root = reader->wait_for_application(getpid(), 200ms);
  ASSERT_FALSE(root);
  EXPECT_NE(root.error().find("no accessible application of process"), std::string::npos) << root.error();
}

}  // namespace
}  // namespace quillset::gui
