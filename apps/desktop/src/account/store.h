#pragma once
// AccountStore: the UI-thread entity that knows whether the user is signed
// in. It runs the saved-session validation, the account-status fetch and the
// browser sign-in, each through an operation slot over its own id counter and
// active id, so that a superseded operation is cancelled by dropping its task
// and any late result is recognised as stale by its id. The sign-in's last
// step, the keyring write of its new session, keeps the flow's id and has a
// task slot of its own: nothing that starts later drops it. Every operation
// runs inside an update of the store and never waits for the network, the
// keyring or another thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_handoff/worker.h"
#include "account/auth_session.h"
#include "account/session_token_store.h"
#include "account/state.h"
#include "account/session_store_config.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/entity.h"
#include "quillset/gui/operation_slot.h"
#include "quillset/gui/subscription.h"
#include "quillset/gui/task.h"
#include "quillset/base/channel.h"
#include "quillset/base/result.h"
#include "server/client/client.h"
#include "server/store.h"
#include "server/store_entity.h"

namespace quillset_desktop::account::store {

inline constexpr std::string_view kLogTarget = "quillset_desktop::account::store";

using auth_session::SessionValidationReason;
using state::AccountStatusFetchReason;
using state::AccountStatusState;
using state::AccountUser;
using state::AuthState;

// The failure text of a worker that ended without its last message.
inline constexpr std::string_view kHandoffWorkerDisconnected = "Auth handoff worker disconnected.";
// Put before the keyring's own error text when a new session cannot be stored.
inline constexpr std::string_view kKeyringErrorPrefix = "Keyring error: ";

class AccountStore {
 public:
  // The initial values: no ids active, every counter at 1, no token,
  // `Checking` and `SignedOut`, no tasks. Nothing starts until the first
  // `start_saved_session_validation`.
  AccountStore(SessionStoreConfig session_store_config, quillset::gui::Entity<server::store::ServerStore> server_store);

  // --- saved session and account status ----------------------------------
  void start_saved_session_validation(SessionValidationReason reason, quillset::gui::Context<AccountStore>& cx);
  // Never notifies: every caller notifies after it returns.
  void start_account_status_fetch(AccountStatusFetchReason reason, quillset::gui::Context<AccountStore>& cx);
  // A copy of the session-store configuration whose service name fits the
  // current website ("-local" appended for the local development website).
  SessionStoreConfig keyring_service_for_server(const quillset::gui::AppContext& cx) const;

  // --- browser sign-in ----------------------------------------------------
  void start_sign_in(quillset::gui::Context<AccountStore>& cx);

  // Each kind of operation through its counter, active id and task slot.
  quillset::gui::OperationSlot flow_slot() { return {next_flow_id, active_flow_id, handoff_task}; }
  quillset::gui::OperationSlot validation_slot() { return {next_check_id, active_check_id, session_task}; }
  quillset::gui::OperationSlot status_fetch_slot() {
    return {next_status_fetch_id, active_status_fetch_id, status_task};
  }
  // The keyring write of a sign-in's new session: the flow's id, awaited
  // until the write is applied, with its task in `session_write_task`. It
  // takes no id of its own. A validation or a sign-in that starts meanwhile
  // makes its result stale, but the write itself runs to its end: the
  // service has issued that session, and nowhere else holds it.
  quillset::gui::OperationSlot session_write_slot() { return {next_flow_id, active_flow_id, session_write_task}; }

  // Read them on the UI thread; change them only
  // through the operations above.
  std::optional<std::uint64_t> active_flow_id;
  std::uint64_t next_flow_id = 1;
  std::optional<std::uint64_t> active_check_id;
  std::uint64_t next_check_id = 1;
  std::optional<std::uint64_t> active_status_fetch_id;
  std::uint64_t next_status_fetch_id = 1;
  std::optional<std::string> session_token;
  AccountStatusState account_status = state::status::SignedOut{};
  AuthState auth_state = state::auth::Checking{};
  std::optional<auth_handoff::CancelFlag> handoff_cancel;
  SessionStoreConfig session_store_config;
  std::optional<quillset::gui::Task> handoff_task;
  std::optional<quillset::gui::Task> session_task;
  std::optional<quillset::gui::Task> session_write_task;
  std::optional<quillset::gui::Task> status_task;
  quillset::gui::Entity<server::store::ServerStore> server_store;
};

// The user text an account-status error shows, chosen by its kind.
std::string_view account_status_error_text(const server::client::ServerClientError& error);

using HandoffReceiver = quillset::Receiver<auth_handoff::HandoffMessage>;

// Starts the next receive of a flow inside the chain of `scope` (the task
// held in `handoff_task`, which starts it with the first receive); each
// result is applied on the UI thread, and the loop continues until the
// flow's outcome, a stale result or cancellation. Exactly one receive is in
// flight at a time.
void run_sign_in_receiver(HandoffReceiver receiver, std::uint64_t flow_id,
                          quillset::gui::WeakEntity<AccountStore> self, quillset::gui::AppContext& cx,
                          const quillset::gui::TaskScope& scope);

// The observer the application registers on ServerStore for the account
// store; it holds both entities weakly and ends when either is gone.
[[nodiscard]] quillset::gui::Subscription revalidate_on_server_change(
    const quillset::gui::Entity<server::store::ServerStore>& server_store,
    const quillset::gui::WeakEntity<AccountStore>& account_store, quillset::gui::AppContext& cx);

}  // namespace quillset_desktop::account::store
