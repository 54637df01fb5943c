#pragma once
// PlatformWaitlistShell is the main window's only view. It tells the user
// whether this desktop platform is available and where the sign-in and the
// waitlist join stand: a headline, a body line, the e-mail of a joined
// account, an icon for the tone of the state and at most one button. It keeps
// nothing of its own but its store handles and focus handle: every render
// derives everything from the account store and the waitlist store, and the
// view re-renders whenever either of them notifies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/state.h"
#include "account/store.h"
#include "platform_waitlist/store.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/element.h"
#include "quillset/gui/entity.h"
#include "quillset/gui/focus.h"
#include "quillset/gui/subscription.h"
#include "quillset/gui/window.h"

namespace quillset_desktop::ui::platform_waitlist_shell {

// The program's version as the window shows it.
inline constexpr std::string_view kVersionLabel = "v0.18.1";

// Element ids, for tests and for assistive technology.
inline constexpr std::string_view kShellId = "platform-waitlist-shell";
inline constexpr std::string_view kContentId = "platform-waitlist-content";
inline constexpr std::string_view kStateId = "platform-waitlist-state";
inline constexpr std::string_view kStatusId = "platform-waitlist-status";
inline constexpr std::string_view kPrimaryActionId = "platform-waitlist-primary-action";

enum class StatusTone : std::uint8_t { Neutral = 0, Busy = 1, Success = 2, Problem = 3 };

// What the one button does; the button's click handler carries it.
enum class PrimaryActionKind : std::uint8_t { StartSignIn = 0, RetryAccountCheck = 1, RetryJoin = 2 };

// The members of the program's own icon set the view may show.
enum class ShellIcon : std::uint8_t { Envelope, Camera, Copy, ArrowClockwise, Sparkle, WarningCircle };

// "icons/phosphor/<name>.svg".
std::string_view shell_icon_path(ShellIcon icon);

// "Linux" when the target triple names a Linux target, else "Desktop".
std::string platform_display_label(std::string_view target_triple = platform_waitlist::kTargetTriple);

struct ButtonLabels {
  std::string visible;
  std::string accessible;  // what assistive technology reads out
  friend bool operator==(const ButtonLabels&, const ButtonLabels&) = default;
};

// The values one render derives from the two stores, kept apart from the
// widgets so that every combination of states can be checked as plain data.
struct ShellContent {
  std::string platform;
  std::string headline;
  std::string body;
  std::optional<std::string> extra;  // the e-mail of a joined account
  std::optional<ButtonLabels> button;
  StatusTone tone = StatusTone::Neutral;
  std::optional<PrimaryActionKind> action;

  // "<headline>. <body>", followed by " <extra>" when there is an extra line.
  std::string status_label() const;

  friend bool operator==(const ShellContent&, const ShellContent&) = default;
};

ShellContent shell_content(const account::state::AuthState& auth_state,
                           const platform_waitlist::PlatformWaitlistState& waitlist_state,
                           std::string_view target_triple = platform_waitlist::kTargetTriple);

class PlatformWaitlistShell {
 public:
  PlatformWaitlistShell(quillset::gui::Entity<account::store::AccountStore> account,
                        quillset::gui::Entity<platform_waitlist::PlatformWaitlistStore> waitlist,
                        quillset::gui::FocusHandle focus_handle);

  // Builds the view inside `window`: registers its observers, first on the
  // account store and then on the waitlist store (both detached, so they
  // live as long as the view and the store they watch), and focuses the
  // view's focus handle in the window.
  static quillset::gui::Entity<PlatformWaitlistShell> create(
      quillset::gui::Window& window, quillset::gui::AppContext& cx,
      quillset::gui::Entity<account::store::AccountStore> account,
      quillset::gui::Entity<platform_waitlist::PlatformWaitlistStore> waitlist);

  quillset::gui::Element render(quillset::gui::Window& window, quillset::gui::Context<PlatformWaitlistShell>& cx);

  quillset::gui::Entity<account::store::AccountStore> account;
  quillset::gui::Entity<platform_waitlist::PlatformWaitlistStore> waitlist;
  quillset::gui::FocusHandle focus_handle;
};

// Reads both stores and returns the window's element tree. Changes nothing.
quillset::gui::Element render_platform_waitlist_shell(PlatformWaitlistShell& shell, quillset::gui::Window& window,
                                                      quillset::gui::Context<PlatformWaitlistShell>& cx);

// The button's click handler.
void on_primary_action_click(const quillset::gui::WeakEntity<PlatformWaitlistShell>& shell, PrimaryActionKind kind,
                             quillset::gui::AppContext& cx);

// The body of both store observers: re-renders the shell in its window;
// unsubscribes once the shell is gone, and keeps waiting while the window is.
quillset::gui::ObserverOutcome notify_shell_on_store_change(
    const quillset::gui::WeakEntity<PlatformWaitlistShell>& shell, const quillset::gui::WindowHandle& window,
    quillset::gui::AppContext& cx);

namespace detail {

// The element tree for `content`, without reading any store: `title_bar` is
// the kit's title bar when the window draws its own decorations.
quillset::gui::Element shell_element_tree(const ShellContent& content, std::optional<quillset::gui::Element> title_bar,
                                          const quillset::gui::WeakEntity<PlatformWaitlistShell>& shell,
                                          const quillset::gui::FocusHandle& focus_handle);

}  // namespace detail

}  // namespace quillset_desktop::ui::platform_waitlist_shell
