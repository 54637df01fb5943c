// The main window view without a display: what each state of the two stores
// renders (the text table and the element tree), and what the primary button
// does in each state, against the real stores and a website on 127.0.0.1.
#include "ui/platform_waitlist_shell/platform_waitlist_shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account/auth_session.h"
#include "account_by_hand.h"
#include "fake_website.h"
#include "lib/init_app.h"
#include "quillset/gui/testing/headless_app.h"
#include "quillset/kit/spinner.h"
#include "quillset/logging/testing/captured_events.h"

namespace quillset_desktop::ui::platform_waitlist_shell {
namespace {

namespace gui = quillset::gui;
namespace auth = account::state::auth;
namespace waitlist = platform_waitlist::waitlist;
using account::store::AccountStore;
using gui::Element;
using platform_waitlist::PlatformWaitlistState;
using platform_waitlist::PlatformWaitlistStore;
using quillset::logging::testing::CapturedEvents;

// The one signed-in user in every fixture here. Its id and email are passed straight into each
// waitlist state, so expected texts such as the email line can be compared with kAda.email.
const account::state::AccountUser kAda{"user-ada", "Ada Lovelace", "ada@example.com"};
// Only ever passed to set_account as the saved session token. No test reads it back.
constexpr std::string_view kToken = "tok-7e11a";

// Converts a pixel size to rem at 14 pixels per rem, so the expected styles can be written in
// pixels. For example, rem_px(14) is rem(1) and rem_px(32) is rem(32 / 14), about 2.29.
constexpr gui::Length rem_px(float pixels) { return gui::rem(pixels / 14.0f); }

// --- the text table ----------------------------------------------------------

struct Row {
  // Shown through SCOPED_TRACE, so a failure names the row it came from.
  std::string name;
  account::state::AuthState auth_state;
  PlatformWaitlistState waitlist_state;
  // The whole ShellContent that shell_content must return for this pair of states. It is compared
  // with operator==, so every field counts, the tone and the action kind included.
  ShellContent expected;
};

// Builds 20 rows. That is five non-signed-in auth states times three waitlist states, all
// expecting the same content per auth state, plus five signed-in rows whose content depends on the
// waitlist state.
std::vector<Row> text_table() {
  // Shared by the signed-out loop and the signed-in rows, so one value is checked both where it is
  // ignored and where it is rendered.
  const PlatformWaitlistState joined = waitlist::Joined{kAda.id, kAda.email};
  // requires_sign_in is false here, so this is an ordinary failure whose message becomes the body.
  // Compare the expired row, which sets it to true.
  const PlatformWaitlistState failed = waitlist::Failed{kAda.id, kAda.email, "Verify your email, then try joining the waitlist again.", false};
  // Only the signed-out content names the platform in its headline. Its button's accessible name
  // adds the product and platform that the visible text leaves out.
  const ShellContent signed_out{"Linux",
                                "Quillset for Linux",
                                "Sign in to join the waitlist. We\u2019ll send one email when it\u2019s ready.",
                                std::nullopt,
                                ButtonLabels{"Sign in to join", "Sign in to Quillset and join the Linux waitlist"},
                                StatusTone::Neutral,
                                PrimaryActionKind::StartSignIn};
  // Busy states carry no button and no action kind, so expect_tree expects the state element to
  // have only the status child.
  const ShellContent checking{"Linux", "Quillset for Linux", "Checking your account\u2026", std::nullopt, std::nullopt,
                              StatusTone::Busy, std::nullopt};
  const ShellContent signing_in{"Linux", "Finish signing in", "Complete sign-in in your browser.", std::nullopt,
                                std::nullopt, StatusTone::Busy, std::nullopt};
  // The SignInFailed reason given in the rows, "Auth handoff worker disconnected.", never appears
  // in this content. Only the Unavailable message is shown as body text.
  const ShellContent sign_in_failed{"Linux",
                                    "Sign-in didn\u2019t finish",
                                    "Try again to join the Linux waitlist.",
                                    std::nullopt,
                                    ButtonLabels{"Try again", "Try signing in again"},
                                    StatusTone::Problem,
                                    PrimaryActionKind::StartSignIn};
  // Here the body is the message carried by auth::Unavailable, and the button retries the account
  // check rather than sign-in.
  const ShellContent unavailable{"Linux",
                                 "Sign-in is unavailable",
                                 "Could not reach Quillset account services",
                                 std::nullopt,
                                 ButtonLabels{"Try again", "Retry checking the Quillset account"},
                                 StatusTone::Problem,
                                 PrimaryActionKind::RetryAccountCheck};
  // Used for both signed-in idle and signed-in joining. An idle waitlist with a signed-in account
  // already reads as a join in progress.
  const ShellContent joining{"Linux", "Joining the Linux waitlist", "Adding your account\u2026", std::nullopt,
                             std::nullopt, StatusTone::Busy, std::nullopt};
  // The only content with an extra line. The account's email is shown under the body, which makes
  // the status column three children long.
  const ShellContent on_the_list{"Linux",           "You\u2019re on the Linux waitlist",
                                 "We\u2019ll email you when it\u2019s ready.", kAda.email,
                                 std::nullopt,      StatusTone::Success,
                                 std::nullopt};
  const ShellContent could_not_join{"Linux",
                                    "Couldn\u2019t join the waitlist",
                                    "Verify your email, then try joining the waitlist again.",
                                    std::nullopt,
                                    ButtonLabels{"Try again", "Retry joining the Linux waitlist"},
                                    StatusTone::Problem,
                                    PrimaryActionKind::RetryJoin};
  // Same visible and accessible button and the same RetryJoin kind as an ordinary failure; only
  // the body differs. The requires_sign_in flag on the state, not the action kind, is what makes
  // RetryJoin sign in again (see RetryJoinAfterAnExpiredSessionSignsInAgain).
  ShellContent expired = could_not_join;
  expired.body = "Your sign-in expired. Sign in again to join the waitlist.";

  std::vector<Row> rows;
  // The waitlist state matters only when signed in.
  for (const auto& [label, state] : {std::pair<std::string, PlatformWaitlistState>{"idle", waitlist::Idle{}},
                                     {"joined", joined},
                                     {"failed", failed}}) {
    // Row names join the auth and waitlist labels, for example "signed out, joined", so each of
    // the 15 combined rows is traceable.
    rows.push_back({"signed out, " + label, auth::SignedOut{}, state, signed_out});
    rows.push_back({"checking, " + label, auth::Checking{}, state, checking});
    rows.push_back({"signing in, " + label, auth::SigningIn{}, state, signing_in});
    rows.push_back({"sign-in failed, " + label, auth::SignInFailed{"Auth handoff worker disconnected."}, state,
                    sign_in_failed});
    rows.push_back(
        {"unavailable, " + label, auth::Unavailable{"Could not reach Quillset account services"}, state, unavailable});
  }
  // Signed in with an Idle waitlist expects the joining content, the same as an actual Joining
  // state on the next row.
  rows.push_back({"signed in, idle", auth::SignedIn{kAda}, waitlist::Idle{}, joining});
  rows.push_back({"signed in, joining", auth::SignedIn{kAda}, waitlist::Joining{kAda.id, kAda.email}, joining});
  rows.push_back({"signed in, joined", auth::SignedIn{kAda}, joined, on_the_list});
  rows.push_back({"signed in, failed", auth::SignedIn{kAda}, failed, could_not_join});
  // The Failed message is the expired text and requires_sign_in is true. The expected body is that
  // same text, taken from the state's message.
  rows.push_back({"signed in, session expired", auth::SignedIn{kAda},
                  waitlist::Failed{kAda.id, kAda.email, "Your sign-in expired. Sign in again to join the waitlist.", true},
                  expired});
  return rows;
}

// --- the element tree ----------------------------------------------------------

const Element* find_by_id(const Element& root, std::string_view id) {
  // Depth-first, parent before children. It returns the first match, or null when no element has
  // the id. Callers below dereference the result without a null check, so the id must exist.
  if (root.element_id == id) return &root;
  for (const auto& child : root.children) {
    if (const Element* found = find_by_id(child, id)) return found;
  }
  return nullptr;
}

// The three style values that every centred column in the shell shares: a column direction, full
// width and centred cross-axis alignment.
void expect_column_centred(const Element& e) {
  EXPECT_EQ(e.style.direction, gui::FlexDirection::Column);
  EXPECT_EQ(e.style.width, gui::full());
  EXPECT_EQ(e.style.align_items, gui::Align::Center);
}

// Walks the rendered tree from the root down and checks ids, accessible roles and labels, styles
// and texts against content. The number of children at each level depends on whether a title bar,
// a button and an extra line are present.
void expect_tree(const Element& root, const ShellContent& content, bool with_title_bar) {
  EXPECT_EQ(root.style.direction, gui::FlexDirection::Column);
  EXPECT_EQ(root.style.width, gui::full());
  EXPECT_EQ(root.style.height, gui::full());
  // The shell is the root's last child in both layouts. The title bar, when given, comes before
  // it.
  ASSERT_EQ(root.children.size(), with_title_bar ? 2u : 1u);
  if (with_title_bar) {
    EXPECT_EQ(root.children[0].element_id, "title-bar-stand-in");
  }

  const Element& shell = root.children.back();
  EXPECT_EQ(shell.element_id, "platform-waitlist-shell");
  EXPECT_EQ(shell.accessible_role, gui::AccessibleRole::Region);
  // The region's label comes from content.platform, so a non-Linux target reads "Quillset for
  // Desktop".
  EXPECT_EQ(shell.accessible_label, "Quillset for " + content.platform);
  EXPECT_TRUE(shell.focus.has_value());
  expect_column_centred(shell);
  // With basis 0, grow 1 and a zero minimum height, the shell takes whatever height the root has
  // left after the title bar.
  EXPECT_EQ(shell.style.min_height, gui::px(0));
  EXPECT_EQ(shell.style.grow, 1);
  EXPECT_EQ(shell.style.shrink, 1);
  EXPECT_EQ(shell.style.basis, gui::px(0));
  EXPECT_EQ(shell.style.background, "background");
  EXPECT_EQ(shell.style.text_color, "foreground");
  EXPECT_EQ(shell.style.padding, (gui::Edges<gui::Length>{rem_px(32), rem_px(32), rem_px(32), rem_px(32)}));
  ASSERT_EQ(shell.children.size(), 3u);

  // An empty spacer that grows. Together with the bottom row, which also grows by 1, it splits the
  // spare height evenly above and below the content, keeping the content vertically centred.
  EXPECT_EQ(shell.children[0].style.grow, 1);
  EXPECT_TRUE(shell.children[0].children.empty());

  const Element& content_element = shell.children[1];
  EXPECT_EQ(content_element.element_id, "platform-waitlist-content");
  EXPECT_EQ(content_element.accessible_role, gui::AccessibleRole::Main);
  EXPECT_EQ(content_element.accessible_label, content.platform + " availability");
  expect_column_centred(content_element);
  EXPECT_EQ(content_element.style.max_width, gui::rem(40));
  ASSERT_EQ(content_element.children.size(), 1u);

  const Element& state = content_element.children[0];
  EXPECT_EQ(state.element_id, "platform-waitlist-state");
  expect_column_centred(state);
  EXPECT_EQ(state.style.min_width, gui::px(0));
  EXPECT_EQ(state.style.justify_content, gui::Justify::Center);
  EXPECT_EQ(state.style.gap, rem_px(16));
  // One child (the status) when the content has no button, two when it has one. Busy states, for
  // instance, have one.
  ASSERT_EQ(state.children.size(), content.button ? 2u : 1u);

  const Element& status = state.children[0];
  EXPECT_EQ(status.element_id, "platform-waitlist-status");
  EXPECT_EQ(status.accessible_role, gui::AccessibleRole::Status);
  EXPECT_EQ(status.accessible_label, content.status_label());
  expect_column_centred(status);
  EXPECT_EQ(status.style.min_width, gui::px(0));
  EXPECT_EQ(status.style.justify_content, gui::Justify::Center);
  EXPECT_EQ(status.style.gap, rem_px(16));
  // The status always has exactly two children: the icon box, then the text column.
  ASSERT_EQ(status.children.size(), 2u);

  const Element& icon_box = status.children[0];
  EXPECT_EQ(icon_box.style.width, rem_px(40));
  EXPECT_EQ(icon_box.style.height, rem_px(40));
  EXPECT_EQ(icon_box.style.align_items, gui::Align::Center);
  EXPECT_EQ(icon_box.style.justify_content, gui::Justify::Center);
  ASSERT_EQ(icon_box.children.size(), 1u);
  const Element& glyph = icon_box.children[0];
  // Exactly one glyph per tone. Neutral, Success and Problem draw an SVG icon chosen by the two
  // parallel ternaries below. Busy draws a spinner instead.
  switch (content.tone) {
    case StatusTone::Neutral:
    case StatusTone::Success:
    case StatusTone::Problem: {
      // For example, a Problem tone fails both comparisons and falls to the last branch, giving
      // the warning-circle path and the warning.background tint.
      const char* path = content.tone == StatusTone::Neutral   ? "icons/phosphor/envelope.svg"
                         : content.tone == StatusTone::Success ? "icons/circle-check.svg"
                                                               : "icons/phosphor/warning-circle.svg";
      const char* tint = content.tone == StatusTone::Neutral   ? "muted.foreground"
                         : content.tone == StatusTone::Success ? "success.background"
                                                               : "warning.background";
      EXPECT_EQ(glyph.kind, gui::ElementKind::Icon);
      EXPECT_EQ(glyph.asset_path, path);
      EXPECT_EQ(glyph.style.text_color, tint);
      EXPECT_EQ(glyph.style.width, rem_px(40));
      EXPECT_EQ(glyph.style.height, rem_px(40));
      break;
    }
    case StatusTone::Busy:
      EXPECT_EQ(glyph.kind, gui::ElementKind::Spinner);
      EXPECT_EQ(glyph.asset_path, "icons/loader.svg");
      EXPECT_EQ(glyph.rotation_period, std::chrono::milliseconds(800));
      EXPECT_EQ(glyph.style.text_color, "muted.foreground");
      // The spinner's width comes from the kit's small spinner size, not from the 40-pixel icon
      // box around it.
      EXPECT_EQ(glyph.style.width, gui::px(quillset::kit::spinner_size_px(quillset::kit::SpinnerSize::Small)));
      break;
  }

  const Element& column = status.children[1];
  expect_column_centred(column);
  EXPECT_EQ(column.style.min_width, gui::px(0));
  EXPECT_EQ(column.style.gap, rem_px(8));
  // The extra line is counted even when its text is empty. Only an absent optional drops it to two
  // children.
  ASSERT_EQ(column.children.size(), content.extra ? 3u : 2u);
  const Element& headline = column.children[0];
  EXPECT_EQ(headline.kind, gui::ElementKind::Text);
  EXPECT_EQ(headline.content, content.headline);
  EXPECT_EQ(headline.style.width, gui::full());
  EXPECT_EQ(headline.style.min_width, gui::px(0));
  EXPECT_EQ(headline.style.font_size, rem_px(32));
  EXPECT_EQ(headline.style.font_weight, 600);
  EXPECT_EQ(headline.style.line_height, 1.2f);
  EXPECT_EQ(headline.style.text_align, gui::TextAlign::Center);
  const Element& body = column.children[1];
  EXPECT_EQ(body.content, content.body);
  EXPECT_EQ(body.style.width, gui::full());
  EXPECT_EQ(body.style.min_width, gui::px(0));
  // Body and extra line share a 460-pixel maximum width. The body wraps, while the extra line
  // below is cut off instead.
  EXPECT_EQ(body.style.max_width, rem_px(460));
  EXPECT_EQ(body.style.wrap, gui::TextWrap::Normal);
  EXPECT_EQ(body.style.text_align, gui::TextAlign::Center);
  EXPECT_EQ(body.style.text_color, "muted.foreground");
  EXPECT_EQ(body.style.line_height, 1.35f);
  if (content.extra) {
    const Element& extra = column.children[2];
    EXPECT_EQ(extra.content, *content.extra);
    EXPECT_EQ(extra.style.width, gui::full());
    EXPECT_EQ(extra.style.min_width, gui::px(0));
    EXPECT_EQ(extra.style.max_width, rem_px(460));
    EXPECT_EQ(extra.style.overflow, gui::Overflow::Hidden);
    EXPECT_EQ(extra.style.wrap, gui::TextWrap::Truncate);
    EXPECT_EQ(extra.style.text_align, gui::TextAlign::Center);
    EXPECT_EQ(extra.style.font_weight, 500);
  }

  // Only states that have a button get the second state child. The ASSERT on state.children.size()
  // above guarantees index 1 exists here.
  if (content.button) {
    const Element& box = state.children[1];
    // The 260-pixel box sets the button's width, since the button itself fills it. The AT-SPI test
    // expects the same 260 as the button's extent width.
    EXPECT_EQ(box.style.width, rem_px(260));
    ASSERT_EQ(box.children.size(), 1u);
    const Element& button = box.children[0];
    EXPECT_EQ(button.kind, gui::ElementKind::Button);
    EXPECT_EQ(button.element_id, "platform-waitlist-primary-action");
    EXPECT_EQ(button.variant, gui::ButtonVariant::Primary);
    EXPECT_EQ(button.size, gui::ButtonSize::Large);
    EXPECT_EQ(button.style.width, gui::full());
    EXPECT_EQ(button.content, content.button->visible);
    EXPECT_EQ(button.accessible_label, content.button->accessible);
    EXPECT_TRUE(static_cast<bool>(button.click_handler));
  }

  // The bottom row grows like the top spacer and pins its only text to the bottom-right corner.
  const Element& bottom = shell.children[2];
  EXPECT_EQ(bottom.style.direction, gui::FlexDirection::Row);
  EXPECT_EQ(bottom.style.width, gui::full());
  EXPECT_EQ(bottom.style.grow, 1);
  EXPECT_EQ(bottom.style.align_items, gui::Align::End);
  EXPECT_EQ(bottom.style.justify_content, gui::Justify::End);
  ASSERT_EQ(bottom.children.size(), 1u);
  EXPECT_EQ(bottom.children[0].content, "v0.18.1");
  EXPECT_EQ(bottom.children[0].style.font_size, rem_px(11));
  EXPECT_EQ(bottom.children[0].style.text_color, "muted.foreground");
}

// For every row, the content must match the table exactly, and the element tree built from it must
// pass expect_tree both with and without a title bar.
TEST(ShellContent, EveryRowOfTheTextTable) {
  for (const auto& row : text_table()) {
    SCOPED_TRACE(row.name);
    const ShellContent content = shell_content(row.auth_state, row.waitlist_state);
    EXPECT_EQ(content, row.expected);
    for (bool with_title_bar : {true, false}) {
      SCOPED_TRACE(with_title_bar ? "own decorations" : "server-side decorations");
      std::optional<Element> title_bar;
      if (with_title_bar) title_bar = gui::div().id("title-bar-stand-in");
      // FocusHandle(7) is an arbitrary marker. The assertion below checks that the handle given
      // reaches the shell element unchanged.
      const Element tree = detail::shell_element_tree(content, std::move(title_bar), {}, gui::FocusHandle(7));
      expect_tree(tree, content, with_title_bar);
      // Whichever layout is used, find_by_id finds the shell, so dereferencing the result here is
      // valid.
      EXPECT_EQ(find_by_id(tree, "platform-waitlist-shell")->focus, gui::FocusHandle(7));
      // The button element exists exactly when the content has button labels. No button-less state
      // renders a hidden one.
      EXPECT_EQ(find_by_id(tree, "platform-waitlist-primary-action") != nullptr, content.button.has_value());
    }
  }
}

// status_label is the headline, ". ", then the body, followed by a space and the extra line when
// one is present. So an empty email leaves a trailing space rather than dropping the part.
TEST(ShellContent, StatusLabelAddsTheExtraLineEvenWhenEmpty) {
  struct Case {
    std::string name;
    PlatformWaitlistState waitlist_state;
    std::string label;
  };
  // Joining has no extra line, so its label ends at the body. The two joined cases differ only by
  // the email.
  const Case cases[] = {
      {"joining", waitlist::Joining{kAda.id, kAda.email}, "Joining the Linux waitlist. Adding your account\u2026"},
      {"joined", waitlist::Joined{kAda.id, kAda.email},
       "You\u2019re on the Linux waitlist. We\u2019ll email you when it\u2019s ready. ada@example.com"},
      {"joined with an empty e-mail", waitlist::Joined{kAda.id, ""},
       "You\u2019re on the Linux waitlist. We\u2019ll email you when it\u2019s ready. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShellContent content = shell_content(auth::SignedIn{kAda}, c.waitlist_state);
    EXPECT_EQ(content.status_label(), c.label);
  }
  // An empty email still yields a present but empty extra, so the rendered column must keep three
  // children.
  const ShellContent empty = shell_content(auth::SignedIn{kAda}, waitlist::Joined{kAda.id, ""});
  ASSERT_TRUE(empty.extra.has_value());
  const Element tree = detail::shell_element_tree(empty, std::nullopt, {}, gui::FocusHandle(1));
  expect_tree(tree, empty, false);
}

// Only these outcomes are shown: an "-unknown-linux-gnu" triple and an Android triple are Linux,
// while Windows, macOS and a bare "x86_64-unknown-linux" are Desktop.
TEST(ShellContent, ATargetOtherThanLinuxIsCalledDesktop) {
  struct Case {
    std::string_view triple;
    std::string_view label;
  };
  const Case labels[] = {{"x86_64-unknown-linux-gnu", "Linux"},
                         {"aarch64-linux-android", "Linux"},
                         {"x86_64-pc-windows-msvc", "Desktop"},
                         {"aarch64-apple-darwin", "Desktop"},
                         {"x86_64-unknown-linux", "Desktop"}};
  for (const auto& c : labels) {
    SCOPED_TRACE(c.triple);
    EXPECT_EQ(platform_display_label(c.triple), c.label);
  }
  // With no argument the label is "Linux", which is what the text table relies on when it calls
  // shell_content without a target.
  EXPECT_EQ(platform_display_label(), "Linux");

  // Passing a target as the third argument changes every platform word: headline, body, button
  // name and both accessible region labels.
  constexpr std::string_view kWindows = "x86_64-pc-windows-msvc";
  const ShellContent signed_out = shell_content(auth::SignedOut{}, waitlist::Idle{}, kWindows);
  EXPECT_EQ(signed_out.headline, "Quillset for Desktop");
  EXPECT_EQ(signed_out.button->accessible, "Sign in to Quillset and join the Desktop waitlist");
  EXPECT_EQ(shell_content(auth::SignInFailed{"x"}, waitlist::Idle{}, kWindows).body,
            "Try again to join the Desktop waitlist.");
  EXPECT_EQ(shell_content(auth::SignedIn{kAda}, waitlist::Joining{}, kWindows).headline,
            "Joining the Desktop waitlist");
  EXPECT_EQ(shell_content(auth::SignedIn{kAda}, waitlist::Joined{}, kWindows).headline,
            "You\u2019re on the Desktop waitlist");
  EXPECT_EQ(shell_content(auth::SignedIn{kAda}, waitlist::Failed{}, kWindows).button->accessible,
            "Retry joining the Desktop waitlist");
  // The tree builder reads the platform from the content, so the Windows content yields "Desktop"
  // region labels with no target passed to it.
  const Element tree = detail::shell_element_tree(signed_out, std::nullopt, {}, gui::FocusHandle(1));
  EXPECT_EQ(find_by_id(tree, "platform-waitlist-shell")->accessible_label, "Quillset for Desktop");
  EXPECT_EQ(find_by_id(tree, "platform-waitlist-content")->accessible_label, "Desktop availability");
}

// --- the primary action ----------------------------------------------------------

class PrimaryActionTest : public ::testing::Test {
 protected:
  // Builds real account and waitlist stores in this order: website answers first, then the server
  // store with its unreachable API, then the stores, the link between them, the shell and the
  // notification counter.
  void SetUp() override {
    // The saved-session check, should one start, finds the website unavailable.
    website.answer("GET", account::auth_session::kGetSessionPath, 503);
    // Joins succeed by default. Tests that need a failure override this before signing in.
    answer_joins(204);
    // Every URL the app asks to open is recorded in `opened`, which the tests use to tell whether
    // sign-in reached the browser step.
    app.capture_opened_urls([this](std::string_view url) { opened.emplace_back(url); });
    auto& cx = app.cx();
    // Nothing listens at this API endpoint: an account-status fetch fails.
    auto config = server::store::server_config_from_endpoint("http://127.0.0.1:9", server::store::EndpointSource::Environment);
    // Sign-in and waitlist requests go to the fake website, while the API endpoint stays
    // unreachable. That is why the sign-in URL starts with website.url().
    config.website_url = website.url();
    auto runtime = server::store::create_server_runtime();
    ASSERT_TRUE(runtime);
    // SetUp needs app.cx() before stores can exist, so stores and shell live in optionals filled
    // here.
    stores.emplace(create_app_stores(server::store::make_server_store(config, std::move(*runtime)),
                                     MockKeyring{"quillset", std::nullopt}, cx));
    // Links the waitlist store to the account store. Once signed in, a join request is sent
    // without any click, as the first joins() count in each test shows.
    follow_account_with_waitlist(*stores, cx);
    shell = cx.new_entity<PlatformWaitlistShell>(
        PlatformWaitlistShell(stores->account, stores->waitlist, cx.focus_handle()));
    // Counts every notification from the account store. detach() keeps the subscription for the
    // whole test rather than ending with the returned handle.
    cx.observe(stores->account, [this](const auto&, gui::AppContext&) { ++account_notifications; }).detach();
  }

  // Later calls replace the answer, so a test can fail the first join and accept the retry.
  void answer_joins(int status) { website.answer("POST", platform_waitlist::kWaitlistPath, status); }
  // The number of requests that reached the waitlist path, across the whole test.
  std::size_t joins() const { return website.count(platform_waitlist::kWaitlistPath); }

  // Runs pending work after changing the account, so the waitlist store has reacted (and may have
  // sent a join) before the test goes on.
  void set_account(account::state::AuthState auth_state, std::optional<std::string> token) {
    testing::set_account(app.cx(), stores->account, std::move(auth_state), std::move(token));
    app.run_pending();
  }

  // Calls the click handler through a weak handle to the shell, then runs the work it queued.
  void click(PrimaryActionKind kind) {
    on_primary_action_click(shell->downgrade(), kind, app.cx());
    app.run_pending();
  }

  const AccountStore& account_store() { return stores->account.read(app.cx()); }
  const PlatformWaitlistStore& waitlist_store() { return stores->waitlist.read(app.cx()); }

  // Declared before app and website, so it is built before them and destroyed after them.
  CapturedEvents captured;
  gui::testing::HeadlessApp app;
  testing::FakeWebsite website;
  std::vector<std::string> opened;
  std::optional<AppStores> stores;
  // Optional so a test can reset it and leave only weak handles to a shell that is gone.
  std::optional<gui::Entity<PlatformWaitlistShell>> shell;
  int account_notifications = 0;
};

// The first join fails with 500, an ordinary failure. Retrying while the website answers 204 ends
// in Joined after exactly two requests, the second logged with request_id "2", and no browser is
// opened.
TEST_F(PrimaryActionTest, RetryJoinAfterAnOrdinaryFailureJoinsAgainWithTheNextRequest) {
  answer_joins(500);
  set_account(auth::SignedIn{kAda}, std::string(kToken));
  ASSERT_TRUE(app.run_until([&] { return std::holds_alternative<waitlist::Failed>(waitlist_store().state); }));

  answer_joins(204);
  click(PrimaryActionKind::RetryJoin);
  ASSERT_TRUE(app.run_until([&] {
    return waitlist_store().state == PlatformWaitlistState{waitlist::Joined{kAda.id, kAda.email}};
  }));
  EXPECT_EQ(joins(), 2u);
  const auto started = captured.with_message("Started platform waitlist join");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].field("request_id"), "2");
  EXPECT_TRUE(opened.empty());
}

// A 401 marks the failure as requiring sign-in. RetryJoin then clears the waitlist to Idle with no
// join task at once, moves the account to SigningIn and opens a website URL, sending no second
// join.
TEST_F(PrimaryActionTest, RetryJoinAfterAnExpiredSessionSignsInAgain) {
  answer_joins(401);
  set_account(auth::SignedIn{kAda}, std::string(kToken));
  ASSERT_TRUE(app.run_until([&] { return std::holds_alternative<waitlist::Failed>(waitlist_store().state); }));
  ASSERT_TRUE(std::get<waitlist::Failed>(waitlist_store().state).requires_sign_in);

  click(PrimaryActionKind::RetryJoin);
  EXPECT_EQ(waitlist_store().state, PlatformWaitlistState{waitlist::Idle{}});
  EXPECT_FALSE(waitlist_store().join_task);
  EXPECT_TRUE(std::holds_alternative<auth::SigningIn>(account_store().auth_state));
  ASSERT_TRUE(app.run_until([&] { return !opened.empty(); }));
  // rfind with position 0 only matches at the start, so this checks that the opened URL begins
  // with the website's URL.
  EXPECT_EQ(opened[0].rfind(website.url(), 0), 0u) << opened[0];
  EXPECT_EQ(joins(), 1u);
}

// Unavailable with a saved token: a retry validates the saved session (reason "retry", a cached
// session present) rather than fetching the account status. The 503 from the website then brings
// the state back to Unavailable.
TEST_F(PrimaryActionTest, RetryAccountCheckWithATokenButNotSignedInValidatesTheSavedSession) {
  set_account(auth::Unavailable{"Could not reach Quillset account services"}, std::string(kToken));
  click(PrimaryActionKind::RetryAccountCheck);
  EXPECT_TRUE(std::holds_alternative<auth::Checking>(account_store().auth_state));
  const auto started = captured.with_message("Started Quillset saved-session validation");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].field("reason"), "retry");
  EXPECT_EQ(started[0].field("has_cached_session"), "true");
  EXPECT_TRUE(captured.with_message("Started Quillset account status fetch").empty());
  // The website cannot verify it (503): the state ends Unavailable again.
  ASSERT_TRUE(app.run_until([&] { return std::holds_alternative<auth::Unavailable>(account_store().auth_state); }));
}

// Once signed in and joined, a retry reloads the account status. It sets Loading and notifies
// observers once, synchronously, without validating the session again. The fetch to the
// unreachable endpoint ends Unavailable while auth stays SignedIn.
TEST_F(PrimaryActionTest, RetryAccountCheckWhenSignedInReloadsTheStatusAndNotifies) {
  set_account(auth::SignedIn{kAda}, std::string(kToken));
  ASSERT_TRUE(app.run_until([&] { return std::holds_alternative<waitlist::Joined>(waitlist_store().state); }));
  const int before = account_notifications;

  click(PrimaryActionKind::RetryAccountCheck);
  EXPECT_TRUE(std::holds_alternative<account::state::status::Loading>(account_store().account_status));
  EXPECT_EQ(account_notifications, before + 1);
  const auto started = captured.with_message("Started Quillset account status fetch");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].field("reason"), "retry");
  EXPECT_TRUE(captured.with_message("Started Quillset saved-session validation").empty());
  // The status fetch runs to its end before the test does.
  ASSERT_TRUE(app.run_until(
      [&] { return std::holds_alternative<account::state::status::Unavailable>(account_store().account_status); },
      std::chrono::seconds(60)));
  EXPECT_TRUE(std::holds_alternative<auth::SignedIn>(account_store().auth_state));
}

// Signed out with no token, StartSignIn moves the account to SigningIn and ends in a browser URL
// being opened.
TEST_F(PrimaryActionTest, StartSignInOpensTheBrowser) {
  set_account(auth::SignedOut{}, std::nullopt);
  click(PrimaryActionKind::StartSignIn);
  EXPECT_TRUE(std::holds_alternative<auth::SigningIn>(account_store().auth_state));
  ASSERT_TRUE(app.run_until([&] { return !opened.empty(); }));
}

// After the shell entity is dropped, each of the three action kinds does nothing: the auth state
// is unchanged, there are no notifications, no URLs and no account-store log events.
TEST_F(PrimaryActionTest, AClickOnAShellThatIsGoneDoesNothing) {
  set_account(auth::SignedOut{}, std::nullopt);
  const auto weak = shell->downgrade();
  shell.reset();
  ASSERT_FALSE(weak.is_alive());
  const int before = account_notifications;
  // All three kinds run before run_pending, so work any of them queued would show in the checks
  // below.
  for (auto kind : {PrimaryActionKind::StartSignIn, PrimaryActionKind::RetryAccountCheck, PrimaryActionKind::RetryJoin}) {
    on_primary_action_click(weak, kind, app.cx());
  }
  app.run_pending();
  EXPECT_TRUE(std::holds_alternative<auth::SignedOut>(account_store().auth_state));
  EXPECT_EQ(account_notifications, before);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(captured.with_target("quillset_desktop::account::store").empty());
}

// The store observer keeps its subscription while the shell lives, even with no window behind
// handle 42, and unsubscribes once the shell is gone.
TEST_F(PrimaryActionTest, StoreObserversEndWithTheShellAndWaitForTheirWindow) {
  // Without a display no window exists: the observer does nothing and keeps
  // its subscription.
  EXPECT_EQ(notify_shell_on_store_change(shell->downgrade(), gui::WindowHandle(42), app.cx()),
            gui::ObserverOutcome::Keep);
  const auto weak = shell->downgrade();
  shell.reset();
  // weak was taken before the reset. Once no strong handle remains, the observer reports
  // Unsubscribe.
  EXPECT_EQ(notify_shell_on_store_change(weak, gui::WindowHandle(42), app.cx()), gui::ObserverOutcome::Unsubscribe);
}

}  // namespace
}  // namespace quillset_desktop::ui::platform_waitlist_shell
