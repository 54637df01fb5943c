#pragma once
// The saved-session check: finding a token at start-up or on a re-check and
// validating it against the website (GET /api/auth/get-session); a token the
// website rejects is removed. The keyring entry itself is in
// account/session_token_store.h, and what a check finds in
// account/saved_session.h. Every operation blocks on the keyring or the
// network and must run on a background thread; results are plain values for
// the account store to apply on the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/saved_session.h"
#include "account/session_store_config.h"
#include "quillset/json/reader.h"

namespace quillset_desktop::account::saved_session {

// The get-session reply's user, read here with the reply it comes in; the
// reader finds a record's declaration beside its type.
constexpr auto json_record(quillset::json::Tag<SessionUser>) {
  using quillset::json::member;
  return quillset::json::record("SessionUser", member("id", &SessionUser::id), member("name", &SessionUser::name),
                                member("email", &SessionUser::email));
}

}  // namespace quillset_desktop::account::saved_session

namespace quillset_desktop::account::auth_session {

inline constexpr std::string_view kLogTarget = "quillset_desktop::account::auth_session";

inline constexpr std::string_view kGetSessionPath = "/api/auth/get-session";

// Why a saved-session validation runs; logged as `reason`.
enum class SessionValidationReason : std::uint8_t {
  Startup = 0,
  Retry = 1,
  ServerEndpointChanged = 2,
};

// "startup", "retry", "server-endpoint-changed".
std::string_view session_validation_reason_label(SessionValidationReason reason);

// The get-session body. A body of JSON null is no response at all, which is
// not the same as a response without a user.
struct SessionResponse {
  std::optional<saved_session::SessionUser> user;
  friend bool operator==(const SessionResponse&, const SessionResponse&) = default;
};

constexpr auto json_record(quillset::json::Tag<SessionResponse>) {
  return quillset::json::record("SessionResponse", quillset::json::member("user", &SessionResponse::user));
}

// Looks for a token (the cached one, else the seed token, else the keyring)
// and validates it.
saved_session::SavedSessionCheck load_saved_session(std::string web_url, std::optional<std::string> cached_token,
                                     SessionStoreConfig config, SessionValidationReason reason);

// Asks the website whether `token` is still a session; a token it rejects is
// removed from the keyring.
saved_session::SavedSessionCheck validate_saved_session(SessionValidationReason reason, std::string token,
                                         const SessionStoreConfig& config, std::string_view web_url);

}  // namespace quillset_desktop::account::auth_session
