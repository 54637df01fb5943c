#pragma once
// The saved-session check: finding a token at start-up or on a re-check and
// validating it against the website (GET /api/auth/get-session); a token the
// website rejects is removed. The keyring entry itself is in
// account/session_token_store.h. Every operation blocks on the keyring or the
// network and must run on a background thread; results are plain values for
// the account store to apply on the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account/session_store_config.h"
#include "quillset/json/reader.h"

namespace quillset_desktop::account::auth_session {

inline constexpr std::string_view kLogTarget = "quillset_desktop::account::auth_session";

inline constexpr std::string_view kGetSessionPath = "/api/auth/get-session";

// The texts of an Unavailable check: complete user texts, no final full stop.
inline constexpr std::string_view kKeyringAccessFailedMessage = "Could not access the system keyring";
inline constexpr std::string_view kKeyringReadFailedMessage = "Could not read the saved Quillset session";
inline constexpr std::string_view kAccountServicesUnreachableMessage = "Could not reach Quillset account services";
inline constexpr std::string_view kSessionUnverifiedMessage = "Could not verify the saved Quillset session";
inline constexpr std::string_view kSessionRemovalFailedMessage = "Could not remove the saved Quillset session";

// Why a saved-session validation runs; logged as `reason`.
enum class SessionValidationReason : std::uint8_t {
  Startup = 0,
  Retry = 1,
  ServerEndpointChanged = 2,
};

// "startup", "retry", "server-endpoint-changed".
std::string_view session_validation_reason_label(SessionValidationReason reason);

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

// The get-session body. A body of JSON null is no response at all, which is
// not the same as a response without a user.
struct SessionResponse {
  std::optional<SessionUser> user;
  friend bool operator==(const SessionResponse&, const SessionResponse&) = default;
};

constexpr auto json_record(quillset::json::Tag<SessionUser>) {
  using quillset::json::member;
  return quillset::json::record("SessionUser", member("id", &SessionUser::id), member("name", &SessionUser::name),
                                member("email", &SessionUser::email));
}
constexpr auto json_record(quillset::json::Tag<SessionResponse>) {
  return quillset::json::record("SessionResponse", quillset::json::member("user", &SessionResponse::user));
}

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

// Looks for a token (the cached one, else the seed token, else the keyring)
// and validates it.
SavedSessionCheck load_saved_session(std::string web_url, std::optional<std::string> cached_token,
                                     SessionStoreConfig config, SessionValidationReason reason);

// Asks the website whether `token` is still a session; a token it rejects is
// removed from the keyring.
SavedSessionCheck validate_saved_session(SessionValidationReason reason, std::string token,
                                         const SessionStoreConfig& config, std::string_view web_url);

}  // namespace quillset_desktop::account::auth_session
