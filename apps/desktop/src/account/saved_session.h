#pragma once
// What a saved-session check can find, in the words both of its halves use:
// the check against the website (account/auth_session.h) and the keyring
// entry that holds the token (account/session_token_store.h). Neither half
// needs the other's header for these, so the keyring side does not depend on
// the side that decides when to call it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillset_desktop::account::saved_session {

// The texts of an Unavailable check: complete user texts, no final full stop.
inline constexpr std::string_view kKeyringAccessFailedMessage = "Could not access the system keyring";
inline constexpr std::string_view kKeyringReadFailedMessage = "Could not read the saved Quillset session";
inline constexpr std::string_view kAccountServicesUnreachableMessage = "Could not reach Quillset account services";
inline constexpr std::string_view kSessionUnverifiedMessage = "Could not verify the saved Quillset session";
inline constexpr std::string_view kSessionRemovalFailedMessage = "Could not remove the saved Quillset session";

// What looking for a token before validation found; logged as `session_token_state`.
enum class SessionTokenState : std::uint8_t {
  Missing = 0,
  Available = 1,
  Unavailable = 2,
};

// "missing", "available", "unavailable".
std::string_view session_token_state_label(SessionTokenState state);

// The user of the get-session reply, exactly as the website sent it.
struct SessionUser {
  std::string id;
  std::string name;
  std::string email;
  friend bool operator==(const SessionUser&, const SessionUser&) = default;
};

// The outcome of a load, validation or removal. None of these types has a
// printed form: they carry the token.
struct NoSession {
  friend bool operator==(const NoSession&, const NoSession&) = default;
};
struct Valid {
  std::string token;  // the token that was sent, unchanged
  SessionUser user;
  friend bool operator==(const Valid&, const Valid&) = default;
};
struct Unavailable {
  std::string message;               // one of the five texts above
  std::optional<std::string> token;  // kept only while the token is still believed good
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
using SavedSessionCheck = std::variant<NoSession, Valid, Unavailable>;

}  // namespace quillset_desktop::account::saved_session
