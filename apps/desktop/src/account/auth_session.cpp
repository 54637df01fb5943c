/*
 * Validates a saved session token against the website's get-session endpoint and turns the reply
 * into a SavedSessionCheck. load_saved_session picks the token, preferring a cached one over a
 * keyring lookup, and hands it to validate_saved_session, which sends one authenticated GET. A
 * transport failure or an unreadable body keeps the token in an Unavailable result. A non-2xx
 * status, a JSON null body or a reply without a user removes the keyring entry through
 * clear_saved_session. ValidationSteps gives every validation log event the same operation, reason
 * and elapsed time.
 */
#include "account/auth_session.h"

#include <chrono>
#include <utility>

#include "account/session_token_store.h"
#include "quillset/base/elapsed.h"
#include "quillset/http/client.h"
#include "quillset/keyring/prompt_scope.h"
#include "quillset/logging/log.h"
#include "server/website_request.h"

namespace quillset_desktop::account::auth_session {

namespace {

using saved_session::kAccountServicesUnreachableMessage;
using saved_session::kSessionUnverifiedMessage;
using saved_session::NoSession;
using saved_session::SavedSessionCheck;
using saved_session::SessionTokenState;
using saved_session::SessionUser;
using saved_session::Unavailable;
using saved_session::Valid;
using session_token_store::clear_saved_session;
using session_token_store::load_session_token;
using session_token_store::SessionTokenLookup;
using Clock = std::chrono::steady_clock;

// The events of one validation: the operation and the reason first, the
// time since it started last, and what the outcome adds between them.
class ValidationSteps {
 public:
  // The labels are string literals, so keeping only a view of one stays valid for the object's
  // whole life.
  explicit ValidationSteps(SessionValidationReason reason) : m_reason(session_validation_reason_label(reason)) {}

  template <class... Fields>
  void info(std::string_view message, Fields&&... outcome) const {
    QLOG_INFO(kLogTarget, message, field("operation", "auth_session_validate"), field("reason", m_reason),
              std::forward<Fields>(outcome)..., field("elapsed_ms", quillset::elapsed_ms(m_start)));
  }
  template <class... Fields>
  void warn(std::string_view message, Fields&&... outcome) const {
    QLOG_WARN(kLogTarget, message, field("operation", "auth_session_validate"), field("reason", m_reason),
              std::forward<Fields>(outcome)..., field("elapsed_ms", quillset::elapsed_ms(m_start)));
  }

 private:
  // Set when the object is built at the start of validate_saved_session, so elapsed_ms covers the
  // request and the reading of the reply.
  Clock::time_point m_start = Clock::now();
  std::string_view m_reason;
};

}  // namespace

std::string_view session_validation_reason_label(SessionValidationReason reason) {
  switch (reason) {
    case SessionValidationReason::Startup:
      return "startup";
    case SessionValidationReason::Retry:
      return "retry";
    case SessionValidationReason::ServerEndpointChanged:
      return "server-endpoint-changed";
  }
  // Reached only for a value outside the three enumerators, such as one cast from a stray integer.
  return "unknown";
}

SavedSessionCheck load_saved_session(std::string web_url, std::optional<std::string> cached_token,
                                     SessionStoreConfig config, SessionValidationReason reason) {
  // One check is one user action: after a keyring prompt the user dismissed,
  // its later keyring calls (the removal of a rejected token) do not ask again.
  const quillset::keyring::PromptScope one_prompt;
  // A cached token skips the keyring read entirely and goes straight to the website.
  if (cached_token) {
    return validate_saved_session(reason, std::move(*cached_token), config, web_url);
  }

  SessionTokenLookup found = load_session_token(config);

  QLOG_INFO(kLogTarget, "Loaded saved Quillset session token state", field("operation", "auth_session_load"),
            field("reason", session_validation_reason_label(reason)),
            field("session_token_state", session_token_state_label(found.state)));
  switch (found.state) {
    case SessionTokenState::Missing:
      return NoSession{};
    case SessionTokenState::Unavailable:
      return Unavailable{std::string(found.message), std::nullopt};
    case SessionTokenState::Available:
      return validate_saved_session(reason, std::move(found.token), config, web_url);
  }
  return NoSession{};
}

SavedSessionCheck validate_saved_session(SessionValidationReason reason, std::string token,
                                         const SessionStoreConfig& config, std::string_view web_url) {
  using quillset::logging::fields::display_field;
  using quillset::logging::fields::field;
  const ValidationSteps steps(reason);

  // No body, and no header of the program's own but the credential.
  quillset::http::Request request =
      server::website::website_request(quillset::http::Method::Get, web_url, kGetSessionPath);
  server::website::add_bearer_token(request, token);
  quillset::http::Client client(server::website::website_client_options());

  auto response = client.send(request);
  if (!response) {
    steps.warn("Saved Quillset session could not be validated", display_field("error", response.error()));
    // The website was not reached, so the token is kept for a later check rather than removed.
    return Unavailable{std::string(kAccountServicesUnreachableMessage), std::move(token)};
  }
  const std::uint16_t status = response->status();
  // Any status outside 200..299, such as 401 or 500, counts as a rejection and removes the saved
  // token.
  if (status < 200 || status > 299) {
    steps.warn("Saved Quillset session is invalid", field("status", status));
    { [[maybe_unused]] auto unread = std::move(response).value(); }
    return clear_saved_session(config);
  }

  auto body = quillset::json::read_stream<std::optional<SessionResponse>>(*response);
  if (!body) {
    steps.warn("Saved Quillset session response was malformed", display_field("error", body.error()));
    // A 2xx reply that cannot be read leaves the token in place, since the website did not say it
    // is invalid.
    return Unavailable{std::string(kSessionUnverifiedMessage), std::move(token)};
  }
  // A body of JSON null reads as an empty optional and means the website knows no such session.
  if (!*body) {
    steps.warn("Saved Quillset session is invalid");
    return clear_saved_session(config);
  }
  if (!(*body)->user) {
    steps.warn("Saved Quillset session response did not include a user");
    return clear_saved_session(config);
  }
  SessionUser user = std::move(*(*body)->user);
  steps.info("Saved Quillset session validated", field("user_id", user.id));
  return Valid{std::move(token), std::move(user)};
}

}  // namespace quillset_desktop::account::auth_session
