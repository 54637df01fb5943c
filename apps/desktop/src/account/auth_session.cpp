#include "account/auth_session.h"

#include <chrono>
#include <limits>
#include <utility>

#include "quillset/base/elapsed.h"
#include "quillset/http/client.h"
#include "quillset/keyring/default_store.h"
#include "quillset/keyring/memory_store.h"
#include "quillset/keyring/prompt_scope.h"
#include "quillset/keyring/secret_service_store.h"
#include "quillset/logging/log.h"
#include "server/website_request.h"

namespace quillset_desktop::account::auth_session {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kGetSessionPath = "/api/auth/get-session";

const std::string& service_name(const SessionStoreConfig& config) {
  return std::visit([](const auto& variant) -> const std::string& { return variant.service; }, config);
}

// The events of one operation on the session token's keyring entry. Each
// names the operation, then the error when there is one, then the entry
// (service and account) and, after the first, the time since the operation
// started.
class KeyringSteps {
 public:
  KeyringSteps(std::string_view operation, const std::string& service) : m_operation(operation), m_service(service) {}

  std::uint64_t elapsed() const { return quillset::elapsed_ms(m_start); }

  void started(std::string_view message) const {
    QLOG_DEBUG(kLogTarget, message, field("operation", m_operation), field("service", m_service),
               field("account", kSessionTokenAccount));
  }
  void step(std::string_view message) const {
    QLOG_DEBUG(kLogTarget, message, field("operation", m_operation), field("service", m_service),
               field("account", kSessionTokenAccount), field("elapsed_ms", elapsed()));
  }
  template <class E>
  void failed(std::string_view message, const E& error) const {
    QLOG_WARN(kLogTarget, message, field("operation", m_operation), display_field("error", error),
              field("service", m_service), field("account", kSessionTokenAccount), field("elapsed_ms", elapsed()));
  }

 private:
  std::string_view m_operation;
  const std::string& m_service;
  Clock::time_point m_start = Clock::now();
};

// The events of one validation: the operation and the reason first, the
// time since it started last, and what the outcome adds between them.
class ValidationSteps {
 public:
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
  return "unknown";
}

std::string_view session_token_state_label(SessionTokenState state) {
  switch (state) {
    case SessionTokenState::Missing:
      return "missing";
    case SessionTokenState::Available:
      return "available";
    case SessionTokenState::Unavailable:
      return "unavailable";
  }
  return "unknown";
}

quillset::Result<quillset::keyring::Entry, std::string> open_session_token_entry(const SessionStoreConfig& config) {
  namespace keyring = quillset::keyring;
  // Only the first access (or one after a failed Secret Service creation)
  // chooses the store; later ones use whatever is installed, whatever their
  // configuration says.
  if (!keyring::default_store()) {
    if (std::holds_alternative<SystemKeyring>(config)) {
      auto installed = keyring::default_store_or_install([] { return keyring::make_secret_service_store(); });
      if (!installed) {
        const std::string error = installed.error().display();
        QLOG_WARN(kLogTarget, "Failed to configure Linux Secret Service store",
                  field("operation", "auth_session_keyring_store_config"), display_field("error", error));
        return quillset::Unexpected(error);
      }
    } else {
      (void)keyring::default_store_or_install(
          []() -> quillset::Result<std::shared_ptr<keyring::CredentialStore>, keyring::Error> {
            return keyring::make_memory_store();
          });
    }
  }
  auto entry = keyring::Entry::create(service_name(config), kSessionTokenAccount);
  if (!entry) {
    return quillset::Unexpected(entry.error().display());
  }
  return std::move(entry).value();
}

SavedSessionCheck load_saved_session(std::string web_url, std::optional<std::string> cached_token,
                                     SessionStoreConfig config, SessionValidationReason reason) {
  // One check is one user action: after a keyring prompt the user dismissed,
  // its later keyring calls (the removal of a rejected token) do not ask again.
  const quillset::keyring::PromptScope one_prompt;
  if (cached_token) {
    return validate_saved_session(reason, std::move(*cached_token), config, web_url);
  }

  SessionTokenState state = SessionTokenState::Missing;
  std::string token;
  std::string_view message;
  const auto* mock = std::get_if<MockKeyring>(&config);
  if (mock != nullptr && mock->env_token) {
    QLOG_INFO(kLogTarget, "Session token taken from the harness environment",
              field("operation", "auth_session_keyring_load"), field("source", "environment"));
    token = *mock->env_token;
    state = SessionTokenState::Available;
  } else {
    const KeyringSteps steps("auth_session_keyring_load", service_name(config));
    steps.started("Keyring session token load started");
    auto entry = open_session_token_entry(config);
    if (!entry) {
      steps.failed("Failed to open token keyring entry", entry.error());
      state = SessionTokenState::Unavailable;
      message = kKeyringAccessFailedMessage;
    } else {
      steps.step("Keyring session token entry opened");
      steps.step("Keyring session token read password started");
      // The entry is released as soon as the secret has been read.
      auto secret = [opened = std::move(entry).value()] { return opened.get_password(); }();
      if (secret) {
        steps.step("Keyring session token loaded");
        token = std::move(secret).value();
        state = SessionTokenState::Available;
      } else if (secret.error().is_no_entry()) {
        steps.step("Keyring session token missing");
        state = SessionTokenState::Missing;
      } else {
        steps.failed("Failed to read token from keyring", secret.error());
        state = SessionTokenState::Unavailable;
        message = kKeyringReadFailedMessage;
      }
    }
  }

  QLOG_INFO(kLogTarget, "Loaded saved Quillset session token state", field("operation", "auth_session_load"),
            field("reason", session_validation_reason_label(reason)),
            field("session_token_state", session_token_state_label(state)));
  switch (state) {
    case SessionTokenState::Missing:
      return NoSession{};
    case SessionTokenState::Unavailable:
      return Unavailable{std::string(message), std::nullopt};
    case SessionTokenState::Available:
      return validate_saved_session(reason, std::move(token), config, web_url);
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
    return Unavailable{std::string(kAccountServicesUnreachableMessage), std::move(token)};
  }
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    steps.warn("Saved Quillset session is invalid", field("status", status));
    { [[maybe_unused]] auto unread = std::move(response).value(); }
    return clear_saved_session(config);
  }

  auto body = quillset::json::read_stream<std::optional<SessionResponse>>(*response);
  if (!body) {
    steps.warn("Saved Quillset session response was malformed", display_field("error", body.error()));
    return Unavailable{std::string(kSessionUnverifiedMessage), std::move(token)};
  }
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

SavedSessionCheck clear_saved_session(const SessionStoreConfig& config) {
  const quillset::keyring::PromptScope one_prompt;  // joins the check's scope when called from one
  const KeyringSteps steps("auth_session_keyring_delete", service_name(config));
  std::optional<std::string> failure;

  steps.started("Keyring session token delete started");
  if (auto entry = open_session_token_entry(config); !entry) {
    steps.failed("Failed to open token keyring entry for delete", entry.error());
    failure = entry.error();
  } else {
    steps.step("Keyring session token entry opened");
    steps.step("Keyring session token delete credential started");
    auto deleted = entry->delete_credential();
    if (deleted) {
      steps.step("Keyring session token deleted");
    } else if (deleted.error().is_no_entry()) {
      // A missing entry is the end state a removal wants.
      steps.step("Keyring session token already missing during delete");
    } else {
      steps.failed("Failed to delete token from keyring", deleted.error());
      failure = deleted.error().display();
    }
  }  // the entry is released here

  if (failure) {
    QLOG_WARN(kLogTarget, "Invalid Quillset session could not be removed", field("operation", "auth_session_clear"),
              display_field("error", *failure));
    return Unavailable{std::string(kSessionRemovalFailedMessage), std::nullopt};
  }
  QLOG_INFO(kLogTarget, "Cleared saved Quillset session", field("operation", "auth_session_clear"),
            field("elapsed_ms", steps.elapsed()));
  return NoSession{};
}

quillset::Result<StoredSession, std::string> store_session_token(std::string token, auth_handoff::ExchangeUser user,
                                                                 SessionStoreConfig config) {
  const quillset::keyring::PromptScope one_prompt;
  const KeyringSteps steps("auth_session_keyring_store", service_name(config));
  std::optional<std::string> failure;

  steps.started("Keyring session token store started");
  if (auto entry = open_session_token_entry(config); !entry) {
    steps.failed("Failed to open token keyring entry for store", entry.error());
    failure = entry.error();
  } else {
    steps.step("Keyring session token entry opened");
    steps.step("Keyring session token write password started");
    if (auto written = entry->set_password(token); written) {
      steps.step("Keyring session token stored");
    } else {
      steps.failed("Keyring session token store failed", written.error());
      failure = written.error().display();
    }
  }  // the entry is released here

  if (failure) {
    return quillset::Unexpected(std::move(*failure));
  }
  QLOG_INFO(kLogTarget, "Saved Quillset session token", field("operation", "auth_session_store"),
            field("user_id", user.id), field("elapsed_ms", steps.elapsed()));
  return StoredSession{std::move(token), std::move(user)};
}

}  // namespace quillset_desktop::account::auth_session
