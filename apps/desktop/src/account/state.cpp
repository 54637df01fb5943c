/*
 * Turns each account state into the short fixed label that the log events carry. Both state labels
 * visit their variant, a loaded status borrows the plan's label from the server client, and a
 * fetch reason maps straight from its enumerator.
 */
#include "account/state.h"

#include <type_traits>

namespace quillset_desktop::account::state {

std::string_view auth_state_label(const AuthState& state) {
  return std::visit(
      [](const auto& value) -> std::string_view {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, auth::SignedOut>) {
          return "Signed out";
        } else if constexpr (std::is_same_v<V, auth::Checking>) {
          return "Checking";
        } else if constexpr (std::is_same_v<V, auth::SigningIn>) {
          return "Signing in";
        } else if constexpr (std::is_same_v<V, auth::SignInFailed>) {
          return "Sign-in failed";
        } else if constexpr (std::is_same_v<V, auth::Unavailable>) {
          return "Unavailable";
        } else {
          // The static_assert stops the build if an alternative is added to AuthState without a
          // branch here, rather than letting it fall through to "Signed in".
          static_assert(std::is_same_v<V, auth::SignedIn>);
          return "Signed in";
        }
      },
      state);
}

std::string_view account_status_label(const AccountStatusState& state) {
  return std::visit(
      [](const auto& value) -> std::string_view {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, status::SignedOut>) {
          return "Signed out";
        } else if constexpr (std::is_same_v<V, status::Loading>) {
          return "Loading";
        } else if constexpr (std::is_same_v<V, status::Unavailable>) {
          return "Unavailable";
        } else {
          static_assert(std::is_same_v<V, status::Loaded>);
          // Once loaded, the label is the plan's own label from the server client, not a fixed
          // word, so the log shows which plan the account has.
          return server::client::account_plan_label(value.status.plan);
        }
      },
      state);
}

std::string_view account_status_fetch_reason_label(AccountStatusFetchReason reason) {
  switch (reason) {
    case AccountStatusFetchReason::SavedSession:
      return "saved-session";
    case AccountStatusFetchReason::SignIn:
      return "sign-in";
    case AccountStatusFetchReason::Retry:
      return "retry";
  }
  // The switch names all three enumerators, so this is reached only by an out-of-range value such
  // as a cast from 7. That value is logged as "retry".
  return "retry";
}

}  // namespace quillset_desktop::account::state
