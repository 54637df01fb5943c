/*
 * Renders the window that lets a signed-in user join a platform waitlist. shell_content maps the
 * auth state, and when signed in the waitlist state, to a ShellContent with texts, a tone and an
 * optional button and action. shell_element_tree lays that out, and a button click goes through
 * on_primary_action_click to the account or waitlist store. The view observes both stores, and
 * each change re-renders it through its window via notify_shell_on_store_change, which drops the
 * subscription once the shell entity is gone.
 */
#include "ui/platform_waitlist_shell/platform_waitlist_shell.h"

#include <utility>
#include <variant>

#include "fmt/format.h"
#include "quillset/kit/button.h"
#include "quillset/kit/embedded_assets.h"
#include "quillset/kit/icon.h"
#include "quillset/kit/spinner.h"
#include "quillset/kit/title_bar.h"

namespace quillset_desktop::ui::platform_waitlist_shell {

namespace {

namespace gui = quillset::gui;
namespace kit = quillset::kit;
namespace auth = account::state::auth;
namespace waitlist = platform_waitlist::waitlist;

using account::store::AccountStore;
using gui::AppContext;
using gui::Context;
using gui::Element;
using gui::Entity;
using gui::WeakEntity;
using platform_waitlist::PlatformWaitlistStore;

// The layout is written in rem at the 14 px UI font, so that each value
// reads as its pixel size over 14.
constexpr gui::Length rem_px(float pixels) { return gui::rem(pixels / 14.0f); }
// For example, rem_px(40) is 40 / 14, about 2.857 rem, which is 40 px at the 14 px font.
// kContentMaxWidth alone is given in rem directly: 40 rem, or 560 px at that font.
constexpr gui::Length kIconSize = rem_px(40);
constexpr gui::Length kStackGap = rem_px(16);
constexpr gui::Length kTextGap = rem_px(8);
constexpr gui::Length kShellPadding = rem_px(32);
constexpr gui::Length kContentMaxWidth = gui::rem(40);
constexpr gui::Length kTextMaxWidth = rem_px(460);
constexpr gui::Length kHeadlineSize = rem_px(32);
constexpr gui::Length kActionWidth = rem_px(260);
constexpr gui::Length kVersionSize = rem_px(11);

// Content for the SignedIn auth state, chosen by the waitlist state. Joined shows the joined
// e-mail as the extra line with a Success tone. Failed shows the failure's own message with a
// retry button bound to RetryJoin. Every other state shows a Busy tone with no button, so the user
// has nothing to press while a join is pending.
ShellContent signed_in_content(const std::string& p, const platform_waitlist::PlatformWaitlistState& state) {
  ShellContent c;
  c.platform = p;
  if (const auto* joined = std::get_if<waitlist::Joined>(&state)) {
    c.headline = fmt::format("You\u2019re on the {} waitlist", p);
    c.body = "We\u2019ll email you when it\u2019s ready.";
    c.extra = joined->email;
    c.tone = StatusTone::Success;
    return c;
  }
  if (const auto* failed = std::get_if<waitlist::Failed>(&state)) {
    c.headline = "Couldn\u2019t join the waitlist";
    c.body = failed->message;
    c.button = ButtonLabels{"Try again", fmt::format("Retry joining the {} waitlist", p)};
    c.tone = StatusTone::Problem;
    c.action = PrimaryActionKind::RetryJoin;
    return c;
  }
  // Idle (the join is about to start) or Joining.
  c.headline = fmt::format("Joining the {} waitlist", p);
  c.body = "Adding your account\u2026";
  c.tone = StatusTone::Busy;
  return c;
}

// The text blocks, shared by the tree and the fonts preloaded for it.
Element headline_text(std::string text) {
  // min_w(0) lets the text shrink below its natural width inside the flex column, so a long
  // headline wraps instead of widening the layout.
  return gui::text(std::move(text))
      .w_full()
      .min_w(gui::px(0))
      .text_size(kHeadlineSize)
      .font_weight(600)
      .line_height(1.2f)
      .text_center();
}

Element body_text(std::string text) {
  return gui::text(std::move(text))
      .w_full()
      .min_w(gui::px(0))
      .max_w(kTextMaxWidth)
      .whitespace_normal()
      .text_center()
      .text_color("muted.foreground")
      .line_height(1.35f);
}

Element extra_text(std::string text) {
  // Kept to one line and truncated, so a long e-mail address is clipped rather than wrapped within
  // kTextMaxWidth.
  return gui::text(std::move(text))
      .w_full()
      .min_w(gui::px(0))
      .max_w(kTextMaxWidth)
      .overflow_hidden()
      .whitespace_nowrap()
      .truncate()
      .text_center()
      .font_weight(500);
}

Element version_text() {
  return gui::text(std::string(kVersionLabel)).text_size(kVersionSize).text_color("muted.foreground");
}

// Busy uses a small spinner with no explicit size. The other tones use icons sized to kIconSize,
// and the tree wraps each result in a kIconSize square, so the layout does not move when the tone
// changes.
Element tone_icon(StatusTone tone) {
  switch (tone) {
    case StatusTone::Neutral:
      return kit::icon(std::string(shell_icon_path(ShellIcon::Envelope))).square(kIconSize).tint("muted.foreground");
    case StatusTone::Busy:
      return kit::spinner().small().color("muted.foreground");
    case StatusTone::Success:
      return kit::icon(std::string(kit::icon_paths::kCircleCheck)).square(kIconSize).tint("success.background");
    case StatusTone::Problem:
      return kit::icon(std::string(shell_icon_path(ShellIcon::WarningCircle)))
          .square(kIconSize)
          .tint("warning.background");
  }
  // An empty div for a tone value outside the four enumerators.
  return gui::div();
}

}  // namespace

// Paths into the embedded icon assets. An out-of-range value yields an empty view.
std::string_view shell_icon_path(ShellIcon icon) {
  switch (icon) {
    case ShellIcon::Envelope:
      return "icons/phosphor/envelope.svg";
    case ShellIcon::Camera:
      return "icons/phosphor/camera.svg";
    case ShellIcon::Copy:
      return "icons/phosphor/copy.svg";
    case ShellIcon::ArrowClockwise:
      return "icons/phosphor/arrow-clockwise.svg";
    case ShellIcon::Sparkle:
      return "icons/phosphor/sparkle.svg";
    case ShellIcon::WarningCircle:
      return "icons/phosphor/warning-circle.svg";
  }
  return {};
}

// Only the presence of "linux-" in the target triple matters. For example,
// "x86_64-unknown-linux-gnu" gives "Linux", and any triple without that text gives "Desktop".
std::string platform_display_label(std::string_view target_triple) {
  return target_triple.find("linux-") != std::string_view::npos ? "Linux" : "Desktop";
}

// The accessible label of the status region, joined as "<headline>. <body>" with " <extra>"
// appended when there is an extra line. For example: "You're on the Linux waitlist. We'll email
// you when it's ready. <email>".
std::string ShellContent::status_label() const {
  std::string label = fmt::format("{}. {}", headline, body);
  if (extra) {
    label += ' ';
    label += *extra;
  }
  return label;
}

// Visits the auth state. Only SignedIn consults the waitlist state. Every signed-out or failed
// branch that offers a button also sets an action, while the Checking and SigningIn branches set
// neither, so no button is rendered for them.
ShellContent shell_content(const account::state::AuthState& auth_state,
                           const platform_waitlist::PlatformWaitlistState& waitlist_state,
                           std::string_view target_triple) {
  const std::string p = platform_display_label(target_triple);
  return std::visit(
      [&](const auto& state) -> ShellContent {
        using S = std::decay_t<decltype(state)>;
        ShellContent c;
        c.platform = p;
        if constexpr (std::is_same_v<S, auth::SignedOut>) {
          c.headline = fmt::format("Quillset for {}", p);
          c.body = "Sign in to join the waitlist. We\u2019ll send one email when it\u2019s ready.";
          c.button = ButtonLabels{"Sign in to join", fmt::format("Sign in to Quillset and join the {} waitlist", p)};
          c.tone = StatusTone::Neutral;
          c.action = PrimaryActionKind::StartSignIn;
        } else if constexpr (std::is_same_v<S, auth::Checking>) {
          c.headline = fmt::format("Quillset for {}", p);
          c.body = "Checking your account\u2026";
          c.tone = StatusTone::Busy;
        } else if constexpr (std::is_same_v<S, auth::SigningIn>) {
          c.headline = "Finish signing in";
          c.body = "Complete sign-in in your browser.";
          c.tone = StatusTone::Busy;
        } else if constexpr (std::is_same_v<S, auth::SignInFailed>) {
          // The account store's failure text is for the log, not the window.
          c.headline = "Sign-in didn\u2019t finish";
          c.body = fmt::format("Try again to join the {} waitlist.", p);
          c.button = ButtonLabels{"Try again", "Try signing in again"};
          c.tone = StatusTone::Problem;
          c.action = PrimaryActionKind::StartSignIn;
        } else if constexpr (std::is_same_v<S, auth::Unavailable>) {
          c.headline = "Sign-in is unavailable";
          c.body = state.message;
          c.button = ButtonLabels{"Try again", "Retry checking the Quillset account"};
          c.tone = StatusTone::Problem;
          c.action = PrimaryActionKind::RetryAccountCheck;
        } else {
          // Any auth alternative without its own branch above fails to compile here rather than
          // being shown as signed in.
          static_assert(std::is_same_v<S, auth::SignedIn>);
          c = signed_in_content(p, waitlist_state);
        }
        return c;
      },
      auth_state);
}

// --- the view -------------------------------------------------------------------

PlatformWaitlistShell::PlatformWaitlistShell(Entity<AccountStore> account_store,
                                             Entity<PlatformWaitlistStore> waitlist_store, gui::FocusHandle focus)
    : account(std::move(account_store)), waitlist(std::move(waitlist_store)), focus_handle(focus) {}

// The shell is built inside new_entity so that the observers can capture its weak handle before
// the entity exists in full. One lambda serves both stores, and detach keeps each subscription
// alive until the observer itself returns Unsubscribe.
Entity<PlatformWaitlistShell> PlatformWaitlistShell::create(gui::Window& window, AppContext& cx,
                                                            Entity<AccountStore> account_store,
                                                            Entity<PlatformWaitlistStore> waitlist_store) {
  const gui::WindowHandle window_handle = window.handle();
  auto shell = cx.new_entity<PlatformWaitlistShell>([&](Context<PlatformWaitlistShell>& shell_cx) {
    // Captures the shell only weakly, so the observers do not keep the view alive after its window
    // drops it.
    auto observer = [weak = shell_cx.weak_entity(), window_handle](const auto&, AppContext& observer_cx) {
      return notify_shell_on_store_change(weak, window_handle, observer_cx);
    };
    // The observers re-render through the window rather than inside an
    // update of the shell, so they take the application's own observe.
    shell_cx.AppContext::observe(account_store, observer).detach();
    shell_cx.AppContext::observe(waitlist_store, observer).detach();
    return PlatformWaitlistShell(account_store, waitlist_store, shell_cx.focus_handle());
  });
  // Focuses the shell's handle at once; shell_element_tree ties that same handle to the outer
  // shell element through track_focus.
  window.focus(shell.read(cx).focus_handle);
  // The e-mail line, for one, first shows long after the first frame.
  window.preload_fonts({headline_text({}).style, body_text({}).style, extra_text({}).style, version_text().style,
                        kit::button(std::string(kPrimaryActionId)).large().into_element().style});
  return shell;
}

// Delegates to the free function, which tests can call with a shell and context of their own.
Element PlatformWaitlistShell::render(gui::Window& window, Context<PlatformWaitlistShell>& cx) {
  return render_platform_waitlist_shell(*this, window, cx);
}

Element render_platform_waitlist_shell(PlatformWaitlistShell& shell, gui::Window& window,
                                       Context<PlatformWaitlistShell>& cx) {
  // Both states are copied out of their stores, so the content is computed from one consistent
  // snapshot for this frame.
  const account::state::AuthState auth_state = shell.account.read(cx).auth_state;
  const platform_waitlist::PlatformWaitlistState waitlist_state = shell.waitlist.read(cx).state;
  const ShellContent content = shell_content(auth_state, waitlist_state);

  std::optional<Element> title_bar;
  // The client-drawn title bar is added only when the window system does not decorate the window
  // itself.
  if (!window.uses_server_side_decorations()) {
    title_bar = kit::title_bar()
                    .child(gui::div().flex_row().h_full().items_center().child(gui::text("Quillset")))
                    .into_element(window);
  }
  return detail::shell_element_tree(content, std::move(title_bar), cx.weak_entity(), shell.focus_handle);
}

// Resolves both stores through the weak shell, then acts according to the button's action. Nothing
// happens if the shell has already been released.
void on_primary_action_click(const WeakEntity<PlatformWaitlistShell>& shell, PrimaryActionKind kind, AppContext& cx) {
  const auto entity = shell.upgrade();
  if (!entity) return;
  const Entity<AccountStore> account_store = entity->read(cx).account;
  const Entity<PlatformWaitlistStore> waitlist_store = entity->read(cx).waitlist;

  switch (kind) {
    case PrimaryActionKind::StartSignIn:
      account_store.update(cx, [](AccountStore& store, Context<AccountStore>& account_cx) {
        store.start_sign_in(account_cx);
      });
      break;
    case PrimaryActionKind::RetryAccountCheck:
      account_store.update(cx, [](AccountStore& store, Context<AccountStore>& account_cx) {
        // A signed-in session with a token only needs its account status fetched again. Any other
        // state falls back to validating the saved session again from the start.
        if (store.session_token && std::holds_alternative<auth::SignedIn>(store.auth_state)) {
          store.start_account_status_fetch(account::state::AccountStatusFetchReason::Retry, account_cx);
          // The fetch leaves notifying to its caller.
          account_cx.notify();
        } else {
          store.start_saved_session_validation(account::store::SessionValidationReason::Retry, account_cx);
        }
      });
      break;
    case PrimaryActionKind::RetryJoin:
      waitlist_store.update(cx, [](PlatformWaitlistStore& store, Context<PlatformWaitlistStore>& waitlist_cx) {
        const auto* failed = std::get_if<waitlist::Failed>(&store.state);
        // Read before reset_platform_waitlist runs, so the choice between signing in and rejoining
        // uses the Failed value as it stood at the click.
        const bool requires_sign_in = failed != nullptr && failed->requires_sign_in;
        store.reset_platform_waitlist();
        if (requires_sign_in) {
          store.account.update(waitlist_cx, [](AccountStore& account, Context<AccountStore>& account_cx) {
            account.start_sign_in(account_cx);
          });
        } else {
          store.start_platform_waitlist_join(waitlist_cx);
        }
        // Notified in both branches, so the shell's observer re-renders it after the reset.
        waitlist_cx.notify();
      });
      break;
  }
}

// The observer behind both store subscriptions. It asks the shell to re-render inside an update of
// its window.
gui::ObserverOutcome notify_shell_on_store_change(const WeakEntity<PlatformWaitlistShell>& shell,
                                                  const gui::WindowHandle& window, AppContext& cx) {
  const auto entity = shell.upgrade();
  // Once the shell is released, the subscription removes itself.
  if (!entity) return gui::ObserverOutcome::Unsubscribe;
  // A window that is gone (or not there yet) leaves nothing to re-render; the
  // subscription stays.
  (void)window.update(cx, [&](gui::Window&, AppContext& window_cx) {
    entity->update(window_cx, [](PlatformWaitlistShell&, Context<PlatformWaitlistShell>& shell_cx) { shell_cx.notify(); });
  });
  return gui::ObserverOutcome::Keep;
}

namespace detail {

// Builds the tree as an optional title bar followed by the shell. The shell's inner order is a
// flexible top spacer, the centred content column holding the status block and any button, and a
// flexible bottom row that pushes the version label to the bottom-right corner.
Element shell_element_tree(const ShellContent& content, std::optional<Element> title_bar,
                           const WeakEntity<PlatformWaitlistShell>& shell, const gui::FocusHandle& focus_handle) {
  Element text_column = gui::div()
                            .flex_col()
                            .w_full()
                            .min_w(gui::px(0))
                            .items_center()
                            .gap(kTextGap)
                            .child(headline_text(content.headline))
                            .child(body_text(content.body));
  // The extra line, which carries the e-mail, exists only in the Joined state.
  if (content.extra) text_column.child(extra_text(*content.extra));

  // A Status-role region whose label joins all the visible texts, so assistive technology reads
  // the whole state in one announcement when it changes.
  Element status = gui::div()
                       .id(std::string(kStatusId))
                       .role(gui::AccessibleRole::Status)
                       .label(content.status_label())
                       .flex_col()
                       .w_full()
                       .min_w(gui::px(0))
                       .items_center()
                       .justify_center()
                       .gap(kStackGap)
                       .child(gui::div()
                                  .square(kIconSize)
                                  .items_center()
                                  .justify_center()
                                  .child(tone_icon(content.tone)))
                       .child(std::move(text_column));

  Element state = gui::div()
                      .id(std::string(kStateId))
                      .flex_col()
                      .w_full()
                      .min_w(gui::px(0))
                      .items_center()
                      .justify_center()
                      .gap(kStackGap)
                      .child(std::move(status));
  // The button appears only when content carries both labels and an action. The action is copied
  // into the click closure together with the weak shell, so a click can never outlive or pin the
  // view.
  if (content.button && content.action) {
    const PrimaryActionKind kind = *content.action;
    state.child(gui::div().w(kActionWidth).child(
        kit::button(std::string(kPrimaryActionId))
            .primary()
            .large()
            .full_width()
            .label(content.button->visible)
            .accessible_label(content.button->accessible)
            .on_click([shell, kind](gui::Window&, AppContext& cx) { on_primary_action_click(shell, kind, cx); })
            .into_element()));
  }

  // The Region label names the platform, and the Main region below it is labelled "<platform>
  // availability"; for example, "Quillset for Linux" and "Linux availability".
  Element shell_element = gui::div()
                              .id(std::string(kShellId))
                              .role(gui::AccessibleRole::Region)
                              .label(fmt::format("Quillset for {}", content.platform))
                              .track_focus(focus_handle)
                              .flex_col()
                              .w_full()
                              .min_h(gui::px(0))
                              .flex_1()
                              .items_center()
                              .bg("background")
                              .text_color("foreground")
                              .padding(kShellPadding)
                              .child(gui::div().flex_1())
                              .child(gui::div()
                                         .id(std::string(kContentId))
                                         .role(gui::AccessibleRole::Main)
                                         .label(fmt::format("{} availability", content.platform))
                                         .flex_col()
                                         .w_full()
                                         .max_w(kContentMaxWidth)
                                         .items_center()
                                         .child(std::move(state)))
                              .child(gui::div()
                                         .flex_row()
                                         .w_full()
                                         .flex_1()
                                         .items_end()
                                         .justify_end()
                                         .child(version_text()));

  // The title bar, when present, comes first, and the shell fills the remaining height through its
  // flex_1.
  Element root = gui::div().flex_col().size_full();
  if (title_bar) root.child(std::move(*title_bar));
  root.child(std::move(shell_element));
  return root;
}

}  // namespace detail

}  // namespace quillset_desktop::ui::platform_waitlist_shell
