#include "account/session_token_store.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "quillset/base/elapsed.h"
#include "quillset/keyring/default_store.h"
#include "quillset/keyring/memory_store.h"
#include "quillset/keyring/prompt_scope.h"
#include "quillset/keyring/secret_service_store.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::account::session_token_store {

namespace {

using saved_session::kKeyringAccessFailedMessage;
using saved_session::kKeyringReadFailedMessage;
using saved_session::kSessionRemovalFailedMessage;
using saved_session::NoSession;
using saved_session::SavedSessionCheck;
using saved_session::SessionTokenState;
using saved_session::Unavailable;

using Clock = std::chrono::steady_clock;

const std::string& service_name(const SessionStoreConfig& config) {
  return std::visit([](const auto& variant) -> const std::string& { return variant.service; }, config);
}

// What one operation says as it opens the entry: its start, a failure to
// open, and the call it is about to make on the entry.
struct EntryMessages {
  std::string_view started;
  std::string_view open_failed;
  std::string_view calling;
};

// The events of one operation on the session token's keyring entry. Each
// names the operation, then the error when there is one, then the entry
// (service and account) and, after the first, the time since the operation
// started.
class KeyringSteps {
 public:
  KeyringSteps(std::string_view operation, const std::string& service) : m_operation(operation), m_service(service) {}

  std::uint64_t elapsed() const { return quillset::elapsed_ms(m_start); }

  // The opening that load, removal and write share, with its events; a
  // failure to open is logged here and its text handed back.
  quillset::Result<quillset::keyring::Entry, std::string> open(const SessionStoreConfig& config,
                                                                const EntryMessages& messages) const {
    started(messages.started);
    auto entry = open_session_token_entry(config);
    if (!entry) {
      failed(messages.open_failed, entry.error());
      return entry;
    }
    step("Keyring session token entry opened");
    step(messages.calling);
    return entry;
  }

  // The opened entry handed to `call`, which answers its failure text or
  // none; the entry is released when the call returns. A failure to open
  // answers the open's text.
  template <class Call>
  std::optional<std::string> with_entry(const SessionStoreConfig& config, const EntryMessages& messages,
                                        Call&& call) const {
    auto entry = open(config, messages);
    if (!entry) {
      return std::move(entry).error();
    }
    return std::forward<Call>(call)(*entry);
  }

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

}  // namespace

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

SessionTokenLookup load_session_token(const SessionStoreConfig& config) {
  const auto* mock = std::get_if<MockKeyring>(&config);
  if (mock != nullptr && mock->env_token) {
    QLOG_INFO(kLogTarget, "Session token taken from the harness environment",
              field("operation", "auth_session_keyring_load"), field("source", "environment"));
    return {SessionTokenState::Available, *mock->env_token, {}};
  }

  const KeyringSteps steps("auth_session_keyring_load", service_name(config));
  auto entry = steps.open(config, {"Keyring session token load started", "Failed to open token keyring entry",
                                   "Keyring session token read password started"});
  if (!entry) {
    return {SessionTokenState::Unavailable, {}, kKeyringAccessFailedMessage};
  }
  // The entry is released as soon as the secret has been read.
  auto secret = [opened = std::move(entry).value()] { return opened.get_password(); }();
  if (secret) {
    steps.step("Keyring session token loaded");
    return {SessionTokenState::Available, std::move(secret).value(), {}};
  }
  if (secret.error().is_no_entry()) {
    steps.step("Keyring session token missing");
    return {SessionTokenState::Missing, {}, {}};
  }
  steps.failed("Failed to read token from keyring", secret.error());
  return {SessionTokenState::Unavailable, {}, kKeyringReadFailedMessage};
}

SavedSessionCheck clear_saved_session(const SessionStoreConfig& config) {
  const quillset::keyring::PromptScope one_prompt;  // joins the check's scope when called from one
  const KeyringSteps steps("auth_session_keyring_delete", service_name(config));
  const std::optional<std::string> failure = steps.with_entry(
      config,
      {"Keyring session token delete started", "Failed to open token keyring entry for delete",
       "Keyring session token delete credential started"},
      [&](const quillset::keyring::Entry& entry) -> std::optional<std::string> {
        auto deleted = entry.delete_credential();
        if (deleted) {
          steps.step("Keyring session token deleted");
          return std::nullopt;
        }
        if (deleted.error().is_no_entry()) {
          // A missing entry is the end state a removal wants.
          steps.step("Keyring session token already missing during delete");
          return std::nullopt;
        }
        steps.failed("Failed to delete token from keyring", deleted.error());
        return deleted.error().display();
      });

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
  std::optional<std::string> failure = steps.with_entry(
      config,
      {"Keyring session token store started", "Failed to open token keyring entry for store",
       "Keyring session token write password started"},
      [&](const quillset::keyring::Entry& entry) -> std::optional<std::string> {
        if (auto written = entry.set_password(token); !written) {
          steps.failed("Keyring session token store failed", written.error());
          return written.error().display();
        }
        steps.step("Keyring session token stored");
        return std::nullopt;
      });

  if (failure) {
    return quillset::Unexpected(std::move(*failure));
  }
  QLOG_INFO(kLogTarget, "Saved Quillset session token", field("operation", "auth_session_store"),
            field("user_id", user.id), field("elapsed_ms", steps.elapsed()));
  return StoredSession{std::move(token), std::move(user)};
}

}  // namespace quillset_desktop::account::session_token_store
