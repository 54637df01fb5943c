#pragma once
// What the account store knows: whether the user is signed in (AuthState),
// what is known of the account's plan (AccountStatusState), and why a fetch
// of the plan starts. Each state is a variant whose alternatives stand in a
// fixed order; the labels are what the events log, never what the window shows.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "server/client/account_status.h"

namespace quillset_desktop::account::state {

inline constexpr std::string_view kLogTarget = "quillset_desktop::account::state";

// The signed-in user, exactly as the website sent it.
struct AccountUser {
  std::string id;
  std::string name;
  std::string email;
  friend bool operator==(const AccountUser&, const AccountUser&) = default;
};

namespace auth {
struct SignedOut {
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct SigningIn {
  friend bool operator==(const SigningIn&, const SigningIn&) = default;
};
struct SignInFailed {
  std::string message;
  friend bool operator==(const SignInFailed&, const SignInFailed&) = default;
};
// The saved session could not be checked; the message is a complete user text.
struct Unavailable {
  std::string message;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
struct SignedIn {
  AccountUser user;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};
}  // namespace auth

using AuthState = std::variant<auth::SignedOut, auth::Checking, auth::SigningIn, auth::SignInFailed,
                               auth::Unavailable, auth::SignedIn>;

// "Signed out", "Checking", "Signing in", "Sign-in failed", "Unavailable", "Signed in".
std::string_view auth_state_label(const AuthState& state);

namespace status {
struct SignedOut {
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
struct Loading {
  friend bool operator==(const Loading&, const Loading&) = default;
};
struct Unavailable {
  std::string message;  // the user text chosen by the error's kind
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
struct Loaded {
  server::client::AccountStatus status;
  friend bool operator==(const Loaded&, const Loaded&) = default;
};
}  // namespace status

using AccountStatusState = std::variant<status::SignedOut, status::Loading, status::Unavailable, status::Loaded>;

// "Signed out", "Loading", "Unavailable", or the plan label ("Free Plan",
// "Quillset Pro") once loaded.
std::string_view account_status_label(const AccountStatusState& state);

// Why an account-status fetch starts; the client logs it too.
enum class AccountStatusFetchReason : std::uint8_t {
  SavedSession = 0,
  SignIn = 1,
  Retry = 2,
};

// "saved-session", "sign-in", "retry".
std::string_view account_status_fetch_reason_label(AccountStatusFetchReason reason);

}  // namespace quillset_desktop::account::state
