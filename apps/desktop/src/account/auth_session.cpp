#include "account/auth_session.h"

#include <chrono>
#include <limits>
#include <utility>

#include "quillset/http/client.h"
#include "quillset/keyring/default_store.h"
#include "quillset/keyring/memory_store.h"
#include "quillset/keyring/prompt_scope.h"
#include "quillset/keyring/secret_service_store.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::account::auth_session {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kGetSessionPath = "/api/auth/get-session";
constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::size_t kBodyLimit = 10 * 1024 * 1024;

const std::string& service_name(const SessionStoreConfig& config) {
  return std::visit([](const auto& variant) -> const std::string& { return variant.service; }, config);
}

// Whole milliseconds since `start`, saturating.
std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  if (elapsed <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(elapsed);
}

std::string get_session_url(std::string_view web_url) {
  while (web_url.ends_with('/')) {
    web_url.remove_suffix(1);
  }
  std::string url(web_url);
  url += kGetSessionPath;
  return url;
}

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

  const std::string& service = service_name(config);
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
    const auto start = Clock::now();
    QLOG_DEBUG(kLogTarget, "Keyring session token load started", field("operation", "auth_session_keyring_load"),
               field("service", service), field("account", kSessionTokenAccount));
    auto entry = open_session_token_entry(config);
    if (!entry) {
      QLOG_WARN(kLogTarget, "Failed to open token keyring entry", field("operation", "auth_session_keyring_load"),
                display_field("error", entry.error()), field("service", service),
                field("account", kSessionTokenAccount), field("elapsed_ms", elapsed_ms(start)));
      state = SessionTokenState::Unavailable;
      message = kKeyringAccessFailedMessage;
    } else {
      QLOG_DEBUG(kLogTarget, "Keyring session token entry opened", field("operation", "auth_session_keyring_load"),
                 field("service", service), field("account", kSessionTokenAccount),
                 field("elapsed_ms", elapsed_ms(start)));
      QLOG_DEBUG(kLogTarget, "Keyring session token read password started",
                 field("operation", "auth_session_keyring_load"), field("service", service),
                 field("account", kSessionTokenAccount), field("elapsed_ms", elapsed_ms(start)));
      // The entry is released as soon as the secret has been read.
      auto secret = [opened = std::move(entry).value()] { return opened.get_password(); }();
      if (secret) {
        QLOG_DEBUG(kLogTarget, "Keyring session token loaded", field("operation", "auth_session_keyring_load"),
                   field("service", service), field("account", kSessionTokenAccount),
                   field("elapsed_ms", elapsed_ms(start)));
        token = std::move(secret).value();
        state = SessionTokenState::Available;
      } else if (secret.error().is_no_entry()) {
        QLOG_DEBUG(kLogTarget, "Keyring session token missing", field("operation", "auth_session_keyring_load"),
                   field("service", service), field("account", kSessionTokenAccount),
                   field("elapsed_ms", elapsed_ms(start)));
        state = SessionTokenState::Missing;
      } else {
        QLOG_WARN(kLogTarget, "Failed to read token from keyring", field("operation", "auth_session_keyring_load"),
                  display_field("error", secret.error()), field("service", service),
                  field("account", kSessionTokenAccount), field("elapsed_ms", elapsed_ms(start)));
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
  const auto start = Clock::now();
  const std::string_view reason_label = session_validation_reason_label(reason);

  quillset::http::Request request;
  request.method = quillset::http::Method::Get;
  request.url = get_session_url(web_url);
  request.headers.push_back({"Authorization", "Bearer " + token});
  quillset::http::ClientOptions options;
  options.timeout = kRequestTimeout;
  options.body_limit = kBodyLimit;
  quillset::http::Client client(options);

  auto response = client.send(request);
  if (!response) {
    QLOG_WARN(kLogTarget, "Saved Quillset session could not be validated", field("operation", "auth_session_validate"),
              field("reason", reason_label), display_field("error", response.error()),
              field("elapsed_ms", elapsed_ms(start)));
    return Unavailable{std::string(kAccountServicesUnreachableMessage), std::move(token)};
  }
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    QLOG_WARN(kLogTarget, "Saved Quillset session is invalid", field("operation", "auth_session_validate"),
              field("reason", reason_label), field("status", status), field("elapsed_ms", elapsed_ms(start)));
    { [[maybe_unused]] auto unread = std::move(response).value(); }
    return clear_saved_session(config);
  }

  auto body = quillset::json::read_stream<std::optional<SessionResponse>>(*response);
  if (!body) {
    QLOG_WARN(kLogTarget, "Saved Quillset session response was malformed", field("operation", "auth_session_validate"),
              field("reason", reason_label), display_field("error", body.error()),
              field("elapsed_ms", elapsed_ms(start)));
    return Unavailable{std::string(kSessionUnverifiedMessage), std::move(token)};
  }
  if (!*body) {
    QLOG_WARN(kLogTarget, "Saved Quillset session is invalid", field("operation", "auth_session_validate"),
              field("reason", reason_label), field("elapsed_ms", elapsed_ms(start)));
    return clear_saved_session(config);
  }
  if (!(*body)->user) {
    QLOG_WARN(kLogTarget, "Saved Quillset session response did not include a user",
              field("operation", "auth_session_validate"), field("reason", reason_label),
              field("elapsed_ms", elapsed_ms(start)));
    return clear_saved_session(config);
  }
  SessionUser user = std::move(*(*body)->user);
  QLOG_INFO(kLogTarget, "Saved Quillset session validated", field("operation", "auth_session_validate"),
            field("reason", reason_label), field("user_id", user.id), field("elapsed_ms", elapsed_ms(start)));
  return Valid{std::move(token), std::move(user)};
}

SavedSessionCheck clear_saved_session(const SessionStoreConfig& config) {
  const quillset::keyring::PromptScope one_prompt;  // joins the check's scope when called from one
  const auto start = Clock::now();
  const std::string& service = service_name(config);
  std::optional<std::string> failure;

  QLOG_DEBUG(kLogTarget, "Keyring session token delete started", field("operation", "auth_session_keyring_delete"),
             field("service", service), field("account", kSessionTokenAccount));
  if (auto entry = open_session_token_entry(config); !entry) {
    QLOG_WARN(kLogTarget, "Failed to open token keyring entry for delete",
              field("operation", "auth_session_keyring_delete"), display_field("error", entry.error()),
              field("service", service), field("account", kSessionTokenAccount),
              field("elapsed_ms", elapsed_ms(start)));
    failure = entry.error();
  } else {
    QLOG_DEBUG(kLogTarget, "Keyring session token entry opened", field("operation", "auth_session_keyring_delete"),
               field("service", service), field("account", kSessionTokenAccount),
               field("elapsed_ms", elapsed_ms(start)));
    QLOG_DEBUG(kLogTarget, "Keyring session token delete credential started",
               field("operation", "auth_session_keyring_delete"), field("service", service),
               field("account", kSessionTokenAccount), field("elapsed_ms", elapsed_ms(start)));
    auto deleted = entry->delete_credential();
    if (deleted) {
      QLOG_DEBUG(kLogTarget, "Keyring session token deleted", field("operation", "auth_session_keyring_delete"),
                 field("service", service), field("account", kSessionTokenAccount),
                 field("elapsed_ms", elapsed_ms(start)));
    } else if (deleted.error().is_no_entry()) {
      // A missing entry is the end state a removal wants.
      QLOG_DEBUG(kLogTarget, "Keyring session token already missing during delete",
                 field("operation", "auth_session_keyring_delete"), field("service", service),
                 field("account", kSessionTokenAccount), field("elapsed_ms", elapsed_ms(start)));
    } else {
      QLOG_WARN(kLogTarget, "Failed to delete token from keyring", field("operation", "auth_session_keyring_delete"),
                display_field("error", deleted.error()), field("service", service),
                field("account", kSessionTokenAccount), field("elapsed_ms", elapsed_ms(start)));
      failure = deleted.error().display();
    }
  }  // the entry is released here

  if (failure) {
    QLOG_WARN(kLogTarget, "Invalid Quillset session could not be removed", field("operation", "auth_session_clear"),
              display_field("error", *failure));
    return Unavailable{std::string(kSessionRemovalFailedMessage), std::nullopt};
  }
  QLOG_INFO(kLogTarget, "Cleared saved Quillset session", field("operation", "auth_session_clear"),
            field("elapsed_ms", elapsed_ms(start)));
  return NoSession{};
}

quillset::Result<StoredSession, std::string> store_session_token(std::string token, auth_handoff::ExchangeUser user,
                                                                 SessionStoreConfig config) {
  const quillset::keyring::PromptScope one_prompt;
  const auto start = Clock::now();
  const std::string& service = service_name(config);
  std::optional<std::string> failure;

  QLOG_DEBUG(kLogTarget, "Keyring session token store started", field("operation", "auth_session_keyring_store"),
             field("service", service), field("account", kSessionTokenAccount));
  if (auto entry = open_session_token_entry(config); !entry) {
    QLOG_WARN(kLogTarget, "Failed to open token keyring entry for store",
              field("operation", "auth_session_keyring_store"), display_field("error", entry.error()),
              field("service", service), field("account", kSessionTokenAccount),
              field("elapsed_ms", elapsed_ms(start)));
    failure = entry.error();
  } else {
    QLOG_DEBUG(kLogTarget, "Keyring session token entry opened", field("operation", "auth_session_keyring_store"),
               field("service", service), field("account", kSessionTokenAccount),
               field("elapsed_ms", elapsed_ms(start)));
    QLOG_DEBUG(kLogTarget, "Keyring session token write password started",
               field("operation", "auth_session_keyring_store"), field("service", service),
               field("account", kSessionTokenAccount), field("elapsed_ms", elapsed_ms(start)));
    if (auto written = entry->set_password(token); written) {
      QLOG_DEBUG(kLogTarget, "Keyring session token stored", field("operation", "auth_session_keyring_store"),
                 field("service", service), field("account", kSessionTokenAccount),
                 field("elapsed_ms", elapsed_ms(start)));
    } else {
      QLOG_WARN(kLogTarget, "Keyring session token store failed", field("operation", "auth_session_keyring_store"),
                display_field("error", written.error()), field("service", service),
                field("account", kSessionTokenAccount), field("elapsed_ms", elapsed_ms(start)));
      failure = written.error().display();
    }
  }  // the entry is released here

  if (failure) {
    return quillset::Unexpected(std::move(*failure));
  }
  QLOG_INFO(kLogTarget, "Saved Quillset session token", field("operation", "auth_session_store"),
            field("user_id", user.id), field("elapsed_ms", elapsed_ms(start)));
  return StoredSession{std::move(token), std::move(user)};
}

}  // namespace quillset_desktop::account::auth_session
