/*
 * Runs the account store's three operations: checking the saved session, fetching the account's
 * plan, and the browser sign-in. Each starts on the UI thread, moves blocking work to a background
 * thread, and applies the result back inside an update of the store. Four slots (validation,
 * status fetch, flow, session write) hand out an id per run and hold its task, and a result is
 * applied only while its slot still awaits that id. A valid saved session or a stored sign-in
 * session each end by starting a status fetch. Sign-in results come from a worker thread over a
 * channel, one receive at a time. A change of server endpoint drops the running receiver and
 * checks the saved session again.
 */
#include "account/store.h"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "account/saved_session.h"
#include "account/session_token_store.h"
#include "quillset/gui/spawn_update.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::account::store {

namespace {

using quillset::gui::AppContext;
using quillset::gui::Context;
using quillset::gui::StaleResultLog;
using quillset::gui::TaskScope;
using quillset::gui::WeakEntity;

// Stale-result events go under the state's target, not the store's kLogTarget.
constexpr std::string_view kStateTarget = state::kLogTarget;
// Appended to the keyring service name when the website is the local one, so the two servers keep
// separate keyring entries: a service "desk" becomes "desk-local".
constexpr std::string_view kLocalServiceSuffix = "-local";

// These two overloads let every log call write reason_label(reason) for either reason enum.
std::string_view reason_label(SessionValidationReason reason) {
  return auth_session::session_validation_reason_label(reason);
}

std::string_view reason_label(AccountStatusFetchReason reason) {
  return state::account_status_fetch_reason_label(reason);
}

// The debug events of results that are no longer awaited.
constexpr StaleResultLog kStaleValidation{kStateTarget, "Ignoring stale saved-session validation result",
                                          "auth_session_validate_finish", "check_id", "active_check_id"};
constexpr StaleResultLog kStaleFetch{kStateTarget, "Ignoring stale account status fetch result",
                                     "account_status_fetch_finish", "check_id", "active_check_id"};
constexpr StaleResultLog kStaleUrl{kStateTarget, "Ignoring stale auth handoff URL", "auth_handoff_open_url", "flow_id",
                                   "active_flow_id"};
constexpr StaleResultLog kStaleHandoffResult{kStateTarget, "Ignoring stale auth handoff result", "auth_handoff_finish",
                                             "flow_id", "active_flow_id"};
constexpr StaleResultLog kStaleStore{kStateTarget, "Ignoring stale auth session store result",
                                     "auth_session_store_finish", "flow_id", "active_flow_id"};

// The task bodies. Each runs on the UI thread inside an update of the store
// when the background work its operation started has come back, unless the
// task was dropped first; the ids tell a result that is still awaited from a
// stale one.
void finish_saved_session_validation(AccountStore& store, Context<AccountStore>& cx,
                                     saved_session::SavedSessionCheck check, std::uint64_t check_id,
                                     SessionValidationReason reason);
// The configuration copy is released here, on the background thread.
server::client::AccountStatusResult fetch_account_status_task(server::store::ServerStore server, std::string token,
                                                              AccountStatusFetchReason reason);
void finish_account_status_fetch(AccountStore& store, Context<AccountStore>& cx,
                                 server::client::AccountStatusResult result, std::uint64_t fetch_id,
                                 AccountStatusFetchReason reason);
void finish_session_store(AccountStore& store, Context<AccountStore>& cx,
                          quillset::Result<session_token_store::StoredSession, std::string> stored, std::uint64_t flow_id);

// Takes the store's share of the cancel flag out, setting it first when asked.
enum class CancelFlagRelease { Set, Keep };
// std::exchange empties handoff_cancel in both modes, so the store never holds a flag twice. Only
// Set writes true, and only when the held pointer is non-null; this is what stops an earlier
// worker that still waits for the browser. Keep is for a worker that has already finished.
void release_cancel_flag(AccountStore& store, CancelFlagRelease release) {
  if (auto flag = std::exchange(store.handoff_cancel, std::nullopt)) {
    if (release == CancelFlagRelease::Set && *flag) {
      (*flag)->store(true);
    }
  }
}

// The common end of every failed, cancelled or disconnected flow.
void apply_flow_failure(AccountStore& store, AuthState auth_state) {
  // The flow's task is cancelled and the flag is dropped without setting it, since the worker is
  // done or gone. The token is cleared and the status fetch cancelled as well, so a plan that
  // arrives late cannot land on a store that is no longer signed in.
  store.flow_slot().cancel();
  release_cancel_flag(store, CancelFlagRelease::Keep);
  store.session_token.reset();
  store.auth_state = std::move(auth_state);
  store.account_status = state::status::SignedOut{};
  store.status_fetch_slot().cancel();
}

// Copies id, name and email field by field from either source's user type.
AccountUser account_user(const saved_session::SessionUser& user) { return {user.id, user.name, user.email}; }
AccountUser account_user(const auth_handoff::ExchangeUser& user) { return {user.id, user.name, user.email}; }

// The body of one receive result, inside an update of the store. Answers
// whether the receiver goes on with another receive.
enum class ReceiverStep { Continue, End };

ReceiverStep apply_handoff_message(AccountStore& store, Context<AccountStore>& cx, std::uint64_t receiver_flow_id,
                                   std::optional<auth_handoff::HandoffMessage> message) {
  // No message means the channel closed without a Finished message. A receiver whose flow was
  // superseded just stops; for the current flow this is a sign-in failure.
  if (!message) {
    if (!store.flow_slot().awaits(receiver_flow_id)) {
      return ReceiverStep::End;
    }
    apply_flow_failure(store, state::auth::SignInFailed{std::string(kHandoffWorkerDisconnected)});
    QLOG_WARN(kLogTarget, "Auth handoff worker disconnected", field("operation", "auth_handoff_worker"),
              field("flow_id", receiver_flow_id), field("user_event", "Quillset sign-in worker disconnected."));
    cx.notify();
    return ReceiverStep::End;
  }

  // A stale URL is not opened, but receiving goes on, because the same channel may still bring its
  // own Finished message.
  if (auto* open = std::get_if<auth_handoff::OpenUrl>(&*message)) {
    if (!store.flow_slot().awaits(open->flow_id, kStaleUrl)) {
      return ReceiverStep::Continue;
    }
    // Handed to the desktop; nothing waits for the browser.
    cx.open_url(open->url);
    QLOG_INFO(kLogTarget, "Opened Quillset sign-in URL", field("operation", "auth_handoff_open_url"),
              field("flow_id", open->flow_id), field("user_event", "Opened Quillset sign-in page."));
    cx.notify();
    return ReceiverStep::Continue;
  }

  // Anything that is not OpenUrl is taken as Finished; std::get throws if the message holds any
  // other alternative.
  auto& finished = std::get<auth_handoff::Finished>(*message);
  if (!store.flow_slot().awaits(finished.flow_id, kStaleHandoffResult)) {
    return ReceiverStep::End;
  }

  // The worker has sent its last message, so the flag is released without being set.
  release_cancel_flag(store, CancelFlagRelease::Keep);
  const std::uint64_t flow_id = finished.flow_id;
  if (finished.result) {
    // The flow stays active until its session is stored; the receiver ends.
    store.flow_slot().drop_task();
    // The keyring configuration is worked out here on the UI thread, since it reads the server
    // store; the closure gets its own copy.
    SessionStoreConfig config = store.keyring_service_for_server(cx);
    std::string token = std::move(finished.result->token);
    auth_handoff::ExchangeUser user = std::move(finished.result->user);
    // The new session exists nowhere else yet: a quit while it is being
    // written waits for the write, so that the next start finds it. The
    // message's hold on the end goes only once the write is queued.
    store.session_write_slot().hold(quillset::gui::spawn_update(
        cx, quillset::gui::OnQuit::Block,
        [token = std::move(token), user = std::move(user), config = std::move(config)]() mutable {
          // Runs on a background thread and blocks on the keyring write.
          return session_token_store::store_session_token(std::move(token), std::move(user), std::move(config));
        },
        [flow_id](AccountStore& s, quillset::Result<session_token_store::StoredSession, std::string> stored,
                  Context<AccountStore>& store_cx) { finish_session_store(s, store_cx, std::move(stored), flow_id); }));
    QLOG_INFO(kLogTarget, "Quillset sign-in handoff finished; storing session", field("operation", "auth_handoff_finish"),
              field("flow_id", flow_id), field("auth_state", state::auth_state_label(store.auth_state)),
              field("user_event", "Saving Quillset session."));
    cx.notify();
    return ReceiverStep::End;
  }

  const auth_handoff::HandoffError& error = finished.result.error();
  // A cancelled sign-in returns to SignedOut with no error text, unlike the other errors.
  if (error.kind == auth_handoff::HandoffErrorKind::Cancelled) {
    apply_flow_failure(store, state::auth::SignedOut{});
    QLOG_INFO(kLogTarget, "Quillset sign-in was cancelled", field("operation", "auth_handoff_finish"),
              field("flow_id", flow_id), field("user_event", "Quillset sign-in was cancelled."));
    cx.notify();
    return ReceiverStep::End;
  }

  // Every other error's display text becomes both the SignInFailed message and the logged error.
  std::string text = error.display();
  apply_flow_failure(store, state::auth::SignInFailed{text});
  QLOG_WARN(kLogTarget, "Quillset sign-in failed", field("operation", "auth_handoff_finish"), field("flow_id", flow_id),
            display_field("error", text), display_field("user_event", fmt::format("Quillset sign-in failed: {}", text)));
  cx.notify();
  return ReceiverStep::End;
}

}  // namespace

// Every operation later reads the server store through this handle, both for the website URL and
// for the API endpoint.
AccountStore::AccountStore(SessionStoreConfig session_store_config,
                           quillset::gui::Entity<server::store::ServerStore> server_store)
    : session_store_config(std::move(session_store_config)), server_store(std::move(server_store)) {}

// --- saved session -----------------------------------------------------------

void AccountStore::start_saved_session_validation(SessionValidationReason reason, Context<AccountStore>& cx) {
  // Starting a check ends the other operations' claims. The plan fetch is cancelled, and the
  // sign-in worker's flag is set so it stops waiting for the browser.
  status_fetch_slot().cancel();
  release_cancel_flag(*this, CancelFlagRelease::Set);
  // The running sign-in's receiver keeps going; whatever it still receives is stale.
  flow_slot().forget();
  // The new id makes any earlier check's result stale when it arrives.
  const std::uint64_t check_id = validation_slot().take_id();
  auth_state = state::auth::Checking{};
  account_status = state::status::SignedOut{};

  std::optional<std::string> cached_token;
  // On a server change, the token held in memory is not passed on. load_saved_session then gets
  // none and works only from the configuration for the new website URL.
  if (reason != SessionValidationReason::ServerEndpointChanged) {
    cached_token = session_token;
  }
  // Read before cached_token is moved into the closure.
  const bool has_cached_session = cached_token.has_value();
  std::string web_url = server::store::read_website_url(server_store, cx);
  SessionStoreConfig config = keyring_service_for_server(cx);

  validation_slot().hold(quillset::gui::spawn_update(
      cx,
      [web_url, cached_token = std::move(cached_token), config = std::move(config), reason]() mutable {
        // Runs on a background thread and may block on the keyring and the network.
        return auth_session::load_saved_session(std::move(web_url), std::move(cached_token), std::move(config), reason);
      },
      [check_id, reason](AccountStore& store, saved_session::SavedSessionCheck check, Context<AccountStore>& store_cx) {
        finish_saved_session_validation(store, store_cx, std::move(check), check_id, reason);
      }));

  QLOG_INFO(kLogTarget, "Started Quillset saved-session validation", field("operation", "auth_session_validate_start"),
            field("check_id", check_id), field("reason", reason_label(reason)), field("web_origin", web_url),
            field("has_cached_session", has_cached_session), field("user_event", "Checking saved Quillset session."));
  cx.notify();
}

// Returns a copy of the configured keyring service, adjusted for the current website: with the
// local website URL and service "desk", the result's service is "desk-local". Any other URL
// returns the configuration unchanged.
SessionStoreConfig AccountStore::keyring_service_for_server(const AppContext& cx) const {
  SessionStoreConfig config = session_store_config;
  if (server::store::read_website_url(server_store, cx) == server::store::kLocalWebsiteUrl) {
    // The visit appends the suffix whichever alternative the configuration holds; each alternative
    // has a service member.
    std::visit([](auto& variant) { variant.service += kLocalServiceSuffix; }, config);
  }
  return config;
}

namespace {

void finish_saved_session_validation(AccountStore& store, Context<AccountStore>& cx,
                                     saved_session::SavedSessionCheck check, std::uint64_t check_id,
                                     SessionValidationReason reason) {
  // The result of a cancelled or superseded check is logged as stale and changes nothing.
  if (!store.validation_slot().awaits(check_id, kStaleValidation)) {
    return;
  }
  // The slot is finished before the outcome is applied; the Valid branch starts a status fetch,
  // which takes a slot of its own.
  store.validation_slot().finish();

  // A Field, so that the fixed texts stay string values and the formatted
  // ones display values.
  quillset::logging::Field user_event = std::visit(
      [&](auto& outcome) -> quillset::logging::Field {
        using quillset::logging::fields::display_field;
        using quillset::logging::fields::field;
        using O = std::decay_t<decltype(outcome)>;
        // A valid session keeps its token and signs in, then starts the plan fetch, which sets the
        // status to Loading.
        if constexpr (std::is_same_v<O, saved_session::Valid>) {
          store.session_token = std::move(outcome.token);
          store.auth_state = state::auth::SignedIn{account_user(outcome.user)};
          store.start_account_status_fetch(AccountStatusFetchReason::SavedSession, cx);
          return display_field("user_event", fmt::format("Restored Quillset session for {}.", outcome.user.email));
        } else {
          // NoSession clears the token. Unavailable keeps whatever token the check handed back, so
          // the session can be checked again later.
          if constexpr (std::is_same_v<O, saved_session::NoSession>) {
            store.session_token.reset();
            store.auth_state = state::auth::SignedOut{};
          } else {
            static_assert(std::is_same_v<O, saved_session::Unavailable>);
            store.session_token = std::move(outcome.token);
            store.auth_state = state::auth::Unavailable{outcome.message};
          }
          // Neither failure leaves a status or a fetch behind.
          store.account_status = state::status::SignedOut{};
          store.status_fetch_slot().cancel();
          if constexpr (std::is_same_v<O, saved_session::NoSession>) {
            return field("user_event", "No saved Quillset session.");
          } else {
            return display_field("user_event", fmt::format("Quillset session unavailable: {}", outcome.message));
          }
        }
      },
      check);

  // Logged after the outcome is applied, so the fields show the new states. For a valid session
  // the status already reads Loading.
  QLOG_INFO(kLogTarget, "Finished Quillset saved-session validation", field("operation", "auth_session_validate_finish"),
            field("check_id", check_id), field("reason", reason_label(reason)),
            field("auth_state", state::auth_state_label(store.auth_state)),
            field("account_status", state::account_status_label(store.account_status)),
            field("has_cached_session", store.session_token.has_value()), std::move(user_event));
  cx.notify();
}

}  // namespace

// --- account status ----------------------------------------------------------

void AccountStore::start_account_status_fetch(AccountStatusFetchReason reason, Context<AccountStore>& cx) {
  // Without a token no task starts. The method does not call notify; each caller in this file
  // notifies afterwards.
  if (!session_token) {
    account_status = state::status::SignedOut{};
    status_fetch_slot().cancel();
    QLOG_DEBUG(kLogTarget, "Skipped account status fetch without a session token",
               field("operation", "account_status_fetch_start"), field("reason", reason_label(reason)));
    return;
  }
  // A copy goes to the background thread; the store keeps its own token.
  std::string token = *session_token;
  const std::uint64_t fetch_id = status_fetch_slot().take_id();
  account_status = state::status::Loading{};
  // A snapshot of the server store, taken on the UI thread. The endpoint and its source are copied
  // for the log before the snapshot moves into the closure.
  server::store::ServerStore server = server::store::read_server_store(server_store, cx);
  std::string endpoint = server.api_endpoint;
  const server::store::EndpointSource endpoint_source = server.endpoint_source;

  status_fetch_slot().hold(quillset::gui::spawn_update(
      cx,
      [server = std::move(server), token = std::move(token), reason]() mutable {
        return fetch_account_status_task(std::move(server), std::move(token), reason);
      },
      [fetch_id, reason](AccountStore& store, server::client::AccountStatusResult result,
                         Context<AccountStore>& store_cx) {
        finish_account_status_fetch(store, store_cx, std::move(result), fetch_id, reason);
      }));

  QLOG_INFO(kLogTarget, "Started Quillset account status fetch", field("operation", "account_status_fetch_start"),
            field("check_id", fetch_id), field("reason", reason_label(reason)), display_field("endpoint", endpoint),
            field("endpoint_source", server::store::endpoint_source_label(endpoint_source)),
            field("user_event", "Loading Quillset account status."));
}

namespace {

// Blocking fetch on a background thread; reason_label passes the fetch reason on to the client.
server::client::AccountStatusResult fetch_account_status_task(server::store::ServerStore server, std::string token,
                                                              AccountStatusFetchReason reason) {
  auto result = server::client::fetch_account_status_blocking(server, std::move(token), reason_label(reason));
  // The copy's runtime and channel handles go here, on the background thread.
  server = {};
  return result;
}

}  // namespace

// Maps an error's kind to a fixed user text, so the error's own message never reaches the store.
// Runtime and Transport errors share one text. Only a gRPC Unauthenticated code gets the session
// text; other gRPC codes and Contract errors get the generic one.
std::string_view account_status_error_text(const server::client::ServerClientError& error) {
  using Tag = server::client::ServerClientErrorKind::Tag;
  switch (error.kind.tag()) {
    case Tag::Runtime:
    case Tag::Transport:
      return "Could not reach Quillset account services.";
    case Tag::Endpoint:
      return "Quillset server endpoint is not configured correctly.";
    case Tag::Grpc:
      if (error.kind.code() == server::client::GrpcCode::Unauthenticated) {
        return "Quillset account session is not accepted by the API.";
      }
      return "Could not load Quillset account status.";
    case Tag::Contract:
      return "Could not load Quillset account status.";
    case Tag::Cancelled:
      return "Quillset account request was cancelled.";
  }
  // Reached only by a tag outside the cases above; it gets the generic text.
  return "Could not load Quillset account status.";
}

namespace {

void finish_account_status_fetch(AccountStore& store, Context<AccountStore>& cx,
                                 server::client::AccountStatusResult result, std::uint64_t fetch_id,
                                 AccountStatusFetchReason reason) {
  // A superseded or cancelled fetch is logged as stale and leaves the status untouched.
  if (!store.status_fetch_slot().awaits(fetch_id, kStaleFetch)) {
    return;
  }
  store.status_fetch_slot().finish();
  if (result) {
    // The loaded status is stored first, so the plan label read back from it is what the event
    // logs.
    store.account_status = state::status::Loaded{std::move(*result)};
    const std::string_view plan = state::account_status_label(store.account_status);
    QLOG_INFO(kLogTarget, "Quillset account status loaded", field("operation", "account_status_fetch_finish"),
              field("check_id", fetch_id), field("reason", reason_label(reason)), field("account_status", plan),
              display_field("user_event", fmt::format("Loaded Quillset account status: {}.", plan)));
  } else {
    // The error's own message stays out of the store and the event.
    const std::string_view text = account_status_error_text(result.error());
    // retryable is only logged; the store keeps just the text.
    const bool retryable = result.error().retryable;
    store.account_status = state::status::Unavailable{std::string(text)};
    QLOG_WARN(kLogTarget, "Quillset account status fetch failed", field("operation", "account_status_fetch_finish"),
              field("check_id", fetch_id), field("reason", reason_label(reason)), display_field("error", text),
              field("retryable", retryable),
              display_field("user_event", fmt::format("Quillset account status unavailable: {}", text)));
  }
  cx.notify();
}

}  // namespace

// --- browser sign-in ---------------------------------------------------------

void AccountStore::start_sign_in(Context<AccountStore>& cx) {
  // A running validation is cancelled; the session write of an earlier flow
  // goes on, and its result is stale.
  validation_slot().cancel();
  // The flag of any earlier worker is set, so that worker stops; the new flow then takes a fresh
  // id.
  status_fetch_slot().cancel();
  release_cancel_flag(*this, CancelFlagRelease::Set);
  const std::uint64_t flow_id = flow_slot().take_id();
  // A fresh, unset flag is shared by the new worker and the store. A later sign-in or check sets
  // it through handoff_cancel.
  auth_handoff::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  handoff_cancel = cancel;
  auth_state = state::auth::SigningIn{};
  account_status = state::status::SignedOut{};
  std::string web_origin = server::store::read_website_url(server_store, cx);

  // The worker sends on this channel and the receiver chain reads from it.
  auto [sender, receiver] = quillset::make_channel<auth_handoff::HandoffMessage>();
  // Cancelled by a quit while it waits for the browser; once it sends the
  // code exchange, it holds the end itself until its session is stored.
  cx.spawn_background_detached(
      quillset::gui::OnQuit::Cancel,
      [flow_id, website_url = web_origin, cancel = std::move(cancel), sender = std::move(sender)]() mutable {
        auth_handoff::run_auth_handoff_worker(flow_id, std::move(website_url), std::move(cancel), std::move(sender));
      });
  // The receiver's task is held in the flow slot; drop_task or cancel on that slot is what ends
  // the chain.
  flow_slot().hold(cx.spawn([receiver = std::move(receiver), flow_id](WeakEntity<AccountStore> self, AppContext& app_cx,
                                                                 TaskScope& scope) mutable {
    run_sign_in_receiver(std::move(receiver), flow_id, std::move(self), app_cx, scope);
  }));

  QLOG_INFO(kLogTarget, "Started Quillset sign-in handoff", field("operation", "auth_sign_in_start"),
            field("flow_id", flow_id), field("web_origin", web_origin),
            field("auth_state", state::auth_state_label(auth_state)),
            field("user_event", "Opening Quillset sign-in in browser."));
  cx.notify();
}

namespace {

// What one blocking receive hands back: the receiving end and the next
// message, or none when the worker has gone without a further message.
struct ReceivedHandoffMessage {
  HandoffReceiver receiver;
  std::optional<auth_handoff::HandoffMessage> message;
};

// One blocking receive on the handoff channel; background thread only.
ReceivedHandoffMessage receive_handoff_message(HandoffReceiver receiver) {
  auto message = receiver.recv();
  return ReceivedHandoffMessage{std::move(receiver), std::move(message)};
}

}  // namespace

// Each receive is a separate task in the scope. It blocks on the background, then applies its
// message in an update of the store. Another receive starts only on Continue and only while the
// scope is not cancelled, so there is at most one receive outstanding per flow. The receiver moves
// from task to task.
void run_sign_in_receiver(HandoffReceiver receiver, std::uint64_t flow_id, WeakEntity<AccountStore> self,
                          AppContext& cx, const TaskScope& scope) {
  quillset::gui::spawn_update_in(
      scope, cx, std::move(self),
      [receiver = std::move(receiver)]() mutable { return receive_handoff_message(std::move(receiver)); },
      [flow_id](AccountStore& store, ReceivedHandoffMessage received, Context<AccountStore>& store_cx,
                TaskScope& next_scope) {
        if (apply_handoff_message(store, store_cx, flow_id, std::move(received.message)) == ReceiverStep::Continue &&
            !next_scope.is_cancelled()) {
          // The next task gets only a weak handle, so the chain does not keep the store alive.
          run_sign_in_receiver(std::move(received.receiver), flow_id, store_cx.weak_entity(), store_cx, next_scope);
        }
      });
}

namespace {

// Applies the keyring write of a finished sign-in. On success it signs in and starts the plan
// fetch; on failure it becomes SignInFailed with nothing stored.
void finish_session_store(AccountStore& store, Context<AccountStore>& cx,
                          quillset::Result<session_token_store::StoredSession, std::string> stored, std::uint64_t flow_id) {
  // A stale write leaves in the keyring what it put there; the store moved on.
  if (!store.session_write_slot().awaits(flow_id, kStaleStore)) {
    return;
  }
  // The write slot is finished before success starts a status fetch.
  store.session_write_slot().finish();
  if (stored) {
    store.session_token = std::move(stored->token);
    store.auth_state = state::auth::SignedIn{account_user(stored->user)};
    // This is logged before the fetch starts, so account_status still shows the SignedOut that
    // start_sign_in set.
    QLOG_INFO(kLogTarget, "Quillset sign-in session stored", field("operation", "auth_session_store_finish"),
              field("flow_id", flow_id), field("user_id", stored->user.id),
              field("auth_state", state::auth_state_label(store.auth_state)),
              field("account_status", state::account_status_label(store.account_status)),
              display_field("user_event", fmt::format("Signed in as {}.", stored->user.email)));
    store.start_account_status_fetch(AccountStatusFetchReason::SignIn, cx);
    cx.notify();
    return;
  }
  // The credential store's text is prefixed, so an error "E" becomes kKeyringErrorPrefix followed
  // by "E".
  std::string text = fmt::format("{}{}", kKeyringErrorPrefix, stored.error());
  store.session_token.reset();
  store.auth_state = state::auth::SignInFailed{text};
  store.account_status = state::status::SignedOut{};
  store.status_fetch_slot().cancel();
  QLOG_WARN(kLogTarget, "Quillset sign-in session could not be stored", field("operation", "auth_session_store_finish"),
            field("flow_id", flow_id), display_field("error", text),
            display_field("user_event", fmt::format("Quillset sign-in failed: {}", text)));
  cx.notify();
}

}  // namespace

// --- server endpoint changes -------------------------------------------------

quillset::gui::Subscription revalidate_on_server_change(
    const quillset::gui::Entity<server::store::ServerStore>& server_store,
    const quillset::gui::WeakEntity<AccountStore>& account_store, AppContext& cx) {
  // The framework holds the observed store weakly; the account store is held
  // weakly here, so the subscription keeps neither alive.
  return cx.observe(server_store, [account_store](const quillset::gui::Entity<server::store::ServerStore>&,
                                                  AppContext& app_cx) -> quillset::gui::ObserverOutcome {
    // Once the account store is gone, the observer unsubscribes itself.
    auto store = account_store.upgrade();
    if (!store) {
      return quillset::gui::ObserverOutcome::Unsubscribe;
    }
    store->update(app_cx, [](AccountStore& value, Context<AccountStore>& store_cx) {
      // The running receiver is dropped first, so no handoff message from the old server is
      // applied. The validation that follows then sets the worker's flag and starts the check.
      value.flow_slot().drop_task();
      value.start_saved_session_validation(SessionValidationReason::ServerEndpointChanged, store_cx);
    });
    return quillset::gui::ObserverOutcome::Keep;
  });
}

}  // namespace quillset_desktop::account::store
