// What a screen reader reads of the main window, over real AT-SPI: a private
// session bus with the accessibility bus and its registry, and the window
// under Xvfb in this process. The headline, the body, the status element's
// label and the button's name are the window's texts, the three labelled
// elements have three different roles, and the button's click action does
// what a click does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fake_website.h"
#include "quillset/gui/testing/atspi.h"
#include "shell_window.h"

namespace quillset_desktop::ui::platform_waitlist_shell {
namespace {

namespace gui = quillset::gui;
namespace auth = account::state::auth;
namespace waitlist = platform_waitlist::waitlist;
using gui::testing::AccessibleNode;
using gui::testing::AtspiReader;

const account::state::AccountUser kAda{"user-ada", "Ada Lovelace", "ada@example.com"};
constexpr std::string_view kFailure = "Could not join the waitlist. Check your connection and try again.";

// The names of the labels under `node`, in order.
void collect_labels(const AccessibleNode& node, std::vector<std::string>& out) {
  if (node.role == "label") out.push_back(node.name);
  for (const auto& child : node.children) collect_labels(child, out);
}

const AccessibleNode* find_named(const AccessibleNode& node, std::string_view name) {
  if (node.name == name) return &node;
  for (const auto& child : node.children) {
    if (const AccessibleNode* found = find_named(child, name)) return found;
  }
  return nullptr;
}

// Nodes whose name is a GObject type's ("QuillsetIcon", "GtkButton"): GTK's
// fallback for an element nobody named.
void collect_type_names(const AccessibleNode& node, std::vector<std::string>& out) {
  if (!node.name.empty() && g_type_from_name(node.name.c_str()) != 0) out.push_back(node.role + " " + node.name);
  for (const auto& child : node.children) collect_type_names(child, out);
}

TEST(ShellOverAtspi, ReadsTheWindowsTextsAndClicksItsButton) {
  auto bus = gui::testing::ensure_accessibility_in_this_process();
  ASSERT_TRUE(bus) << bus.error();

  // The website accepts every join.
  quillset_desktop::testing::FakeWebsite website;
  website.answer("POST", platform_waitlist::kWaitlistPath, 204);

  gui::testing::DisplayApp app(make_app_assets());
  ASSERT_TRUE(app.ok()) << app.error();
  quillset::kit::init(app.cx());
  testing::ShellWindow window(app, website.url());
  testing::prefer_dark(false);
  window.set_account(auth::SignedIn{kAda}, std::string("tok-a11y"));
  window.set_waitlist(waitlist::Failed{kAda.id, kAda.email, std::string(kFailure), false});
  ASSERT_TRUE(window.open(testing::main_window_options()));

  auto reader = AtspiReader::connect(**bus);
  ASSERT_TRUE(reader) << reader.error();
  auto root = reader->wait_for_application(getpid());
  ASSERT_TRUE(root) << root.error();
  auto frame = reader->wait_for_node(*root, "frame", "Quillset");
  ASSERT_TRUE(frame) << frame.error();

  // A failed join: the retry button.
  const ShellContent failed = shell_content(auth::SignedIn{kAda}, waitlist::Failed{kAda.id, kAda.email, std::string(kFailure), false});
  auto button = reader->wait_for_node(frame->ref, "push button", failed.button->accessible);
  ASSERT_TRUE(button) << button.error();
  auto tree = reader->read_tree(frame->ref);
  ASSERT_TRUE(tree) << tree.error();
  std::vector<std::string> labels;
  collect_labels(*tree, labels);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Couldn\u2019t join the waitlist"), labels.end()) << tree->outline();
  EXPECT_NE(std::find(labels.begin(), labels.end(), std::string(kFailure)), labels.end()) << tree->outline();
  EXPECT_EQ(button->name, "Retry joining the Linux waitlist") << "read by L, not by its visible label";

  const AccessibleNode* shell = find_named(*tree, "Quillset for Linux");
  const AccessibleNode* content = find_named(*tree, "Linux availability");
  const AccessibleNode* status = find_named(*tree, failed.status_label());
  ASSERT_NE(shell, nullptr) << tree->outline();
  ASSERT_NE(content, nullptr) << tree->outline();
  ASSERT_NE(status, nullptr) << tree->outline();
  EXPECT_NE(shell->role, content->role);
  EXPECT_NE(shell->role, status->role);
  EXPECT_NE(content->role, status->role);
  EXPECT_NE(shell->role, "label");
  EXPECT_NE(shell->role, "filler");
  EXPECT_NE(content->role, "filler");
  EXPECT_NE(status->role, "filler");

  // No internal type name reaches the tree in any state's window: the
  // title bar reads as the window's title, the tone icon is decoration.
  std::vector<std::string> type_names;
  collect_type_names(*tree, type_names);
  EXPECT_EQ(type_names, std::vector<std::string>{}) << tree->outline();
  EXPECT_NE(tree->find("filler", "Quillset"), nullptr) << tree->outline();
  EXPECT_EQ(tree->find("image"), nullptr) << tree->outline();

  // The button's extents are where it is drawn, its padding included.
  GtkWidget* drawn = window.widget("platform-waitlist-primary-action");
  ASSERT_NE(drawn, nullptr);
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(drawn, GTK_WIDGET(window.gtk), &bounds));
  auto extents = reader->extents(button->ref);
  ASSERT_TRUE(extents) << extents.error();
  EXPECT_EQ(*extents, (gui::testing::Extents{static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                                             static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)}));
  EXPECT_EQ(extents->width, 260);
  EXPECT_EQ(extents->height, 44);

  auto actions = reader->actions(button->ref);
  ASSERT_TRUE(actions) << actions.error();
  ASSERT_EQ(actions->size(), 1u);
  EXPECT_EQ(g_ascii_strcasecmp((*actions)[0].c_str(), "click"), 0) << (*actions)[0];

  // Its click action retries the join, which the website accepts.
  ASSERT_TRUE(reader->click(button->ref));
  const ShellContent joined = shell_content(auth::SignedIn{kAda}, waitlist::Joined{kAda.id, kAda.email});
  auto joined_status = reader->wait_for_node(frame->ref, status->role, joined.status_label());
  ASSERT_TRUE(joined_status) << joined_status.error();
  ASSERT_TRUE(reader->wait_for_node(frame->ref, "label", joined.headline));
  ASSERT_TRUE(reader->wait_for_node(frame->ref, "label", "ada@example.com"));
  EXPECT_EQ(window.stores.waitlist.read(app.cx()).state,
            (platform_waitlist::PlatformWaitlistState{waitlist::Joined{kAda.id, kAda.email}}));

  // Signed out: the sign-in button is read by its accessible label.
  window.set_account(auth::SignedOut{});
  const ShellContent signed_out = shell_content(auth::SignedOut{}, waitlist::Idle{});
  auto sign_in = reader->wait_for_node(frame->ref, "push button", signed_out.button->accessible);
  ASSERT_TRUE(sign_in) << sign_in.error();
  EXPECT_EQ(signed_out.button->accessible, "Sign in to Quillset and join the Linux waitlist");
  ASSERT_TRUE(reader->wait_for_node(frame->ref, "label", signed_out.body));
  ASSERT_TRUE(reader->wait_for_node(frame->ref, status->role, signed_out.status_label()));
  auto signed_out_tree = reader->read_tree(frame->ref);
  ASSERT_TRUE(signed_out_tree) << signed_out_tree.error();
  type_names.clear();
  collect_type_names(*signed_out_tree, type_names);
  EXPECT_EQ(type_names, std::vector<std::string>{}) << signed_out_tree->outline();
  EXPECT_EQ(signed_out_tree->find("image"), nullptr) << signed_out_tree->outline();
}

}  // namespace
}  // namespace quillset_desktop::ui::platform_waitlist_shell
