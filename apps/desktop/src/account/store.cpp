#include "account/store.h"

#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "quillset/logging/log.h"

namespace quillset_desktop::account::store {

namespace {

using quillset::gui::AppContext;
using quillset::gui::Context;
using quillset::gui::TaskScope;
using quillset::gui::WeakEntity;

constexpr std::string_view kStateTarget = state::kLogTarget;
constexpr std::string_view kLocalServiceSuffix = "-local";

// The debug form of an optional id: None, or Some(id).
std::string optional_id_debug(const std::optional<std::uint64_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

std::string_view reason_label(SessionValidationReason reason) {
  return auth_session::session_validation_reason_label(reason);
}

std::string_view reason_label(AccountStatusFetchReason reason) {
  return state::account_status_fetch_reason_label(reason);
}

// Empties a task slot; dropping the task cancels it.
void drop_task(std::optional<quillset::gui::Task>& slot) { slot.reset(); }

// Takes the store's share of the cancel flag out, setting it first when asked.
enum class CancelFlagRelease { Set, Keep };
void release_cancel_flag(AccountStore& store, CancelFlagRelease release) {
  if (auto flag = std::exchange(store.handoff_cancel, std::nullopt)) {
    if (release == CancelFlagRelease::Set && *flag) {
      (*flag)->store(true);
    }
  }
}

// The common end of every failed, cancelled or disconnected flow.
void apply_flow_failure(AccountStore& store, AuthState auth_state) {
  store.active_flow_id.reset();
  release_cancel_flag(store, CancelFlagRelease::Keep);
  store.session_token.reset();
  store.auth_state = std::move(auth_state);
  store.account_status = state::status::SignedOut{};
  store.active_status_fetch_id.reset();
  drop_task(store.handoff_task);
  drop_task(store.status_task);
}

AccountUser account_user(const auth_session::SessionUser& user) { return {user.id, user.name, user.email}; }
AccountUser account_user(const auth_handoff::ExchangeUser& user) { return {user.id, user.name, user.email}; }

// The body of one receive result, inside an update of the store. Answers
// whether the receiver goes on with another receive.
enum class ReceiverStep { Continue, End };

ReceiverStep apply_handoff_message(AccountStore& store, Context<AccountStore>& cx, std::uint64_t receiver_flow_id,
                                   std::optional<auth_handoff::HandoffMessage> message) {
  if (!message) {
    if (store.active_flow_id != receiver_flow_id) {
      return ReceiverStep::End;
    }
    apply_flow_failure(store, state::auth::SignInFailed{std::string(kHandoffWorkerDisconnected)});
    QLOG_WARN(kLogTarget, "Auth handoff worker disconnected", field("operation", "auth_handoff_worker"),
              field("flow_id", receiver_flow_id), field("user_event", "Quillset sign-in worker disconnected."));
    cx.notify();
    return ReceiverStep::End;
  }

  if (auto* open = std::get_if<auth_handoff::OpenUrl>(&*message)) {
    if (store.active_flow_id != open->flow_id) {
      QLOG_DEBUG(kStateTarget, "Ignoring stale auth handoff URL", field("operation", "auth_handoff_open_url"),
                 field("flow_id", open->flow_id), debug_field("active_flow_id", optional_id_debug(store.active_flow_id)));
      return ReceiverStep::Continue;
    }
    // Handed to the desktop; nothing waits for the browser.
    cx.open_url(open->url);
    QLOG_INFO(kLogTarget, "Opened Quillset sign-in URL", field("operation", "auth_handoff_open_url"),
              field("flow_id", open->flow_id), field("user_event", "Opened Quillset sign-in page."));
    cx.notify();
    return ReceiverStep::Continue;
  }

  auto& finished = std::get<auth_handoff::Finished>(*message);
  if (store.active_flow_id != finished.flow_id) {
    QLOG_DEBUG(kStateTarget, "Ignoring stale auth handoff result", field("operation", "auth_handoff_finish"),
               field("flow_id", finished.flow_id), debug_field("active_flow_id", optional_id_debug(store.active_flow_id)));
    return ReceiverStep::End;
  }

  release_cancel_flag(store, CancelFlagRelease::Keep);
  const std::uint64_t flow_id = finished.flow_id;
  if (finished.result) {
    drop_task(store.handoff_task);
    SessionStoreConfig config = store.keyring_service_for_server(cx);
    std::string token = std::move(finished.result->token);
    auth_handoff::ExchangeUser user = std::move(finished.result->user);
    store.session_task = cx.spawn_background(
        [token = std::move(token), user = std::move(user), config = std::move(config)]() mutable {
          return auth_session::store_session_token(std::move(token), std::move(user), std::move(config));
        },
        [flow_id](WeakEntity<AccountStore> self, quillset::Result<auth_session::StoredSession, std::string> stored,
                  AppContext& app_cx) { finish_session_store(self, std::move(stored), flow_id, app_cx); });
    QLOG_INFO(kLogTarget, "Quillset sign-in handoff finished; storing session", field("operation", "auth_handoff_finish"),
              field("flow_id", flow_id), field("auth_state", state::auth_state_label(store.auth_state)),
              field("user_event", "Saving Quillset session."));
    cx.notify();
    return ReceiverStep::End;
  }

  const auth_handoff::HandoffError& error = finished.result.error();
  if (error.kind == auth_handoff::HandoffErrorKind::Cancelled) {
    apply_flow_failure(store, state::auth::SignedOut{});
    QLOG_INFO(kLogTarget, "Quillset sign-in was cancelled", field("operation", "auth_handoff_finish"),
              field("flow_id", flow_id), field("user_event", "Quillset sign-in was cancelled."));
    cx.notify();
    return ReceiverStep::End;
  }

  std::string text = error.display();
  apply_flow_failure(store, state::auth::SignInFailed{text});
  QLOG_WARN(kLogTarget, "Quillset sign-in failed", field("operation", "auth_handoff_finish"), field("flow_id", flow_id),
            display_field("error", text), display_field("user_event", fmt::format("Quillset sign-in failed: {}", text)));
  cx.notify();
  return ReceiverStep::End;
}

}  // namespace

std::uint64_t take_id(std::uint64_t& next_id, std::optional<std::uint64_t>& active_id) {
  const std::uint64_t id = next_id;
  if (next_id != std::numeric_limits<std::uint64_t>::max()) {
    ++next_id;
  }
  active_id = id;
  return id;
}

AccountStore::AccountStore(SessionStoreConfig session_store_config,
                           quillset::gui::Entity<server::store::ServerStore> server_store)
    : session_store_config(std::move(session_store_config)), server_store(std::move(server_store)) {}

// --- saved session -----------------------------------------------------------

void AccountStore::start_saved_session_validation(SessionValidationReason reason, Context<AccountStore>& cx) {
  active_status_fetch_id.reset();
  drop_task(status_task);
  release_cancel_flag(*this, CancelFlagRelease::Set);
  // The running sign-in's receiver keeps going; whatever it still receives is stale.
  active_flow_id.reset();
  const std::uint64_t check_id = take_id(next_check_id, active_check_id);
  auth_state = state::auth::Checking{};
  account_status = state::status::SignedOut{};

  std::optional<std::string> cached_token;
  if (reason != SessionValidationReason::ServerEndpointChanged) {
    cached_token = session_token;
  }
  const bool has_cached_session = cached_token.has_value();
  std::string web_url = server::store::read_website_url(server_store, cx);
  SessionStoreConfig config = keyring_service_for_server(cx);

  session_task = cx.spawn_background(
      [web_url, cached_token = std::move(cached_token), config = std::move(config), reason]() mutable {
        return auth_session::load_saved_session(std::move(web_url), std::move(cached_token), std::move(config), reason);
      },
      [check_id, reason](WeakEntity<AccountStore> self, auth_session::SavedSessionCheck check, AppContext& app_cx) {
        finish_saved_session_validation(self, std::move(check), check_id, reason, app_cx);
      });

  QLOG_INFO(kLogTarget, "Started Quillset saved-session validation", field("operation", "auth_session_validate_start"),
            field("check_id", check_id), field("reason", reason_label(reason)), field("web_origin", web_url),
            field("has_cached_session", has_cached_session), field("user_event", "Checking saved Quillset session."));
  cx.notify();
}

SessionStoreConfig AccountStore::keyring_service_for_server(const AppContext& cx) const {
  SessionStoreConfig config = session_store_config;
  if (server::store::read_website_url(server_store, cx) == server::store::kLocalWebsiteUrl) {
    std::visit([](auto& variant) { variant.service += kLocalServiceSuffix; }, config);
  }
  return config;
}

void finish_saved_session_validation(const WeakEntity<AccountStore>& self, auth_session::SavedSessionCheck check,
                                     std::uint64_t check_id, SessionValidationReason reason, AppContext& cx) {
  (void)self.update(cx, [&](AccountStore& store, Context<AccountStore>& store_cx) {
    if (store.active_check_id != check_id) {
      QLOG_DEBUG(kStateTarget, "Ignoring stale saved-session validation result",
                 field("operation", "auth_session_validate_finish"), field("check_id", check_id),
                 debug_field("active_check_id", optional_id_debug(store.active_check_id)));
      return;
    }
    store.active_check_id.reset();

    // A Field, so that the fixed texts stay string values and the formatted
    // ones display values.
    quillset::logging::Field user_event = std::visit(
        [&](auto& outcome) -> quillset::logging::Field {
          using quillset::logging::fields::display_field;
          using quillset::logging::fields::field;
          using O = std::decay_t<decltype(outcome)>;
          if constexpr (std::is_same_v<O, auth_session::Valid>) {
            store.session_token = std::move(outcome.token);
            store.auth_state = state::auth::SignedIn{account_user(outcome.user)};
            drop_task(store.session_task);
            store.start_account_status_fetch(AccountStatusFetchReason::SavedSession, store_cx);
            return display_field("user_event", fmt::format("Restored Quillset session for {}.", outcome.user.email));
          } else {
            if constexpr (std::is_same_v<O, auth_session::NoSession>) {
              store.session_token.reset();
              store.auth_state = state::auth::SignedOut{};
            } else {
              static_assert(std::is_same_v<O, auth_session::Unavailable>);
              store.session_token = std::move(outcome.token);
              store.auth_state = state::auth::Unavailable{outcome.message};
            }
            store.account_status = state::status::SignedOut{};
            drop_task(store.session_task);
            store.active_status_fetch_id.reset();
            drop_task(store.status_task);
            if constexpr (std::is_same_v<O, auth_session::NoSession>) {
              return field("user_event", "No saved Quillset session.");
            } else {
              return display_field("user_event", fmt::format("Quillset session unavailable: {}", outcome.message));
            }
          }
        },
        check);

    QLOG_INFO(kLogTarget, "Finished Quillset saved-session validation", field("operation", "auth_session_validate_finish"),
              field("check_id", check_id), field("reason", reason_label(reason)),
              field("auth_state", state::auth_state_label(store.auth_state)),
              field("account_status", state::account_status_label(store.account_status)),
              field("has_cached_session", store.session_token.has_value()), std::move(user_event));
    store_cx.notify();
  });
}

// --- account status ----------------------------------------------------------

void AccountStore::start_account_status_fetch(AccountStatusFetchReason reason, Context<AccountStore>& cx) {
  if (!session_token) {
    account_status = state::status::SignedOut{};
    active_status_fetch_id.reset();
    drop_task(status_task);
    QLOG_DEBUG(kLogTarget, "Skipped account status fetch without a session token",
               field("operation", "account_status_fetch_start"), field("reason", reason_label(reason)));
    return;
  }
  std::string token = *session_token;
  const std::uint64_t fetch_id = take_id(next_status_fetch_id, active_status_fetch_id);
  account_status = state::status::Loading{};
  server::store::ServerStore server = server::store::read_server_store(server_store, cx);
  std::string endpoint = server.api_endpoint;
  const server::store::EndpointSource endpoint_source = server.endpoint_source;

  status_task = cx.spawn_background(
      [server = std::move(server), token = std::move(token), reason]() mutable {
        return fetch_account_status_task(std::move(server), std::move(token), reason);
      },
      [fetch_id, reason](WeakEntity<AccountStore> self, server::client::AccountStatusResult result, AppContext& app_cx) {
        finish_account_status_fetch(self, std::move(result), fetch_id, reason, app_cx);
      });

  QLOG_INFO(kLogTarget, "Started Quillset account status fetch", field("operation", "account_status_fetch_start"),
            field("check_id", fetch_id), field("reason", reason_label(reason)), display_field("endpoint", endpoint),
            field("endpoint_source", server::store::endpoint_source_label(endpoint_source)),
            field("user_event", "Loading Quillset account status."));
}

server::client::AccountStatusResult fetch_account_status_task(server::store::ServerStore server, std::string token,
                                                              AccountStatusFetchReason reason) {
  auto result = server::client::fetch_account_status_blocking(server, std::move(token), reason_label(reason));
  // The copy's runtime and channel handles go here, on the background thread.
  server = {};
  return result;
}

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
  return "Could not load Quillset account status.";
}

void finish_account_status_fetch(const WeakEntity<AccountStore>& self, server::client::AccountStatusResult result,
                                 std::uint64_t fetch_id, AccountStatusFetchReason reason, AppContext& cx) {
  (void)self.update(cx, [&](AccountStore& store, Context<AccountStore>& store_cx) {
    if (store.active_status_fetch_id != fetch_id) {
      QLOG_DEBUG(kStateTarget, "Ignoring stale account status fetch result",
                 field("operation", "account_status_fetch_finish"), field("check_id", fetch_id),
                 debug_field("active_check_id", optional_id_debug(store.active_status_fetch_id)));
      return;
    }
    store.active_status_fetch_id.reset();
    if (result) {
      store.account_status = state::status::Loaded{std::move(*result)};
      drop_task(store.status_task);
      const std::string_view plan = state::account_status_label(store.account_status);
      QLOG_INFO(kLogTarget, "Quillset account status loaded", field("operation", "account_status_fetch_finish"),
                field("check_id", fetch_id), field("reason", reason_label(reason)), field("account_status", plan),
                display_field("user_event", fmt::format("Loaded Quillset account status: {}.", plan)));
    } else {
      // The error's own message stays out of the store and the event.
      const std::string_view text = account_status_error_text(result.error());
      const bool retryable = result.error().retryable;
      store.account_status = state::status::Unavailable{std::string(text)};
      drop_task(store.status_task);
      QLOG_WARN(kLogTarget, "Quillset account status fetch failed", field("operation", "account_status_fetch_finish"),
                field("check_id", fetch_id), field("reason", reason_label(reason)), display_field("error", text),
                field("retryable", retryable),
                display_field("user_event", fmt::format("Quillset account status unavailable: {}", text)));
    }
    store_cx.notify();
  });
}

// --- browser sign-in ---------------------------------------------------------

void AccountStore::start_sign_in(Context<AccountStore>& cx) {
  drop_task(session_task);
  active_status_fetch_id.reset();
  drop_task(status_task);
  release_cancel_flag(*this, CancelFlagRelease::Set);
  active_check_id.reset();
  const std::uint64_t flow_id = take_id(next_flow_id, active_flow_id);
  auth_handoff::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  handoff_cancel = cancel;
  auth_state = state::auth::SigningIn{};
  account_status = state::status::SignedOut{};
  std::string web_origin = server::store::read_website_url(server_store, cx);

  auto [sender, receiver] = quillset::make_channel<auth_handoff::HandoffMessage>();
  cx.spawn_background_detached(
      [flow_id, website_url = web_origin, cancel = std::move(cancel), sender = std::move(sender)]() mutable {
        auth_handoff::run_auth_handoff_worker(flow_id, std::move(website_url), std::move(cancel), std::move(sender));
      });
  // The first receive opens the chain that handoff_task holds; the receiver
  // continues it one receive at a time.
  handoff_task = cx.spawn_background(
      [receiver = std::move(receiver)]() mutable { return receive_handoff_message(std::move(receiver)); },
      [flow_id](WeakEntity<AccountStore> self, ReceivedHandoffMessage received, AppContext& app_cx, TaskScope& scope) {
        bool go_on = false;
        (void)self.update(app_cx, [&](AccountStore& store, Context<AccountStore>& store_cx) {
          go_on = apply_handoff_message(store, store_cx, flow_id, std::move(received.message)) ==
                  ReceiverStep::Continue;
        });
        if (go_on && !scope.is_cancelled()) {
          run_sign_in_receiver(std::move(received.receiver), flow_id, std::move(self), app_cx, scope);
        }
      });

  QLOG_INFO(kLogTarget, "Started Quillset sign-in handoff", field("operation", "auth_sign_in_start"),
            field("flow_id", flow_id), field("web_origin", web_origin),
            field("auth_state", state::auth_state_label(auth_state)),
            field("user_event", "Opening Quillset sign-in in browser."));
  cx.notify();
}

ReceivedHandoffMessage receive_handoff_message(HandoffReceiver receiver) {
  auto message = receiver.recv();
  return ReceivedHandoffMessage{std::move(receiver), std::move(message)};
}

void run_sign_in_receiver(HandoffReceiver receiver, std::uint64_t flow_id, WeakEntity<AccountStore> self,
                          AppContext& cx, const TaskScope& scope) {
  cx.spawn_background_in(
      scope, [receiver = std::move(receiver)]() mutable { return receive_handoff_message(std::move(receiver)); },
      [flow_id, self = std::move(self)](ReceivedHandoffMessage received, AppContext& app_cx,
                                        TaskScope& next_scope) mutable {
        bool go_on = false;
        (void)self.update(app_cx, [&](AccountStore& store, Context<AccountStore>& store_cx) {
          go_on = apply_handoff_message(store, store_cx, flow_id, std::move(received.message)) ==
                  ReceiverStep::Continue;
        });
        if (go_on && !next_scope.is_cancelled()) {
          run_sign_in_receiver(std::move(received.receiver), flow_id, std::move(self), app_cx, next_scope);
        }
      });
}

void finish_session_store(const WeakEntity<AccountStore>& self,
                          quillset::Result<auth_session::StoredSession, std::string> stored, std::uint64_t flow_id,
                          AppContext& cx) {
  (void)self.update(cx, [&](AccountStore& store, Context<AccountStore>& store_cx) {
    if (store.active_flow_id != flow_id) {
      // The keyring keeps what the write put there; the store moved on.
      QLOG_DEBUG(kStateTarget, "Ignoring stale auth session store result",
                 field("operation", "auth_session_store_finish"), field("flow_id", flow_id),
                 debug_field("active_flow_id", optional_id_debug(store.active_flow_id)));
      return;
    }
    store.active_flow_id.reset();
    if (stored) {
      store.session_token = std::move(stored->token);
      store.auth_state = state::auth::SignedIn{account_user(stored->user)};
      drop_task(store.session_task);
      QLOG_INFO(kLogTarget, "Quillset sign-in session stored", field("operation", "auth_session_store_finish"),
                field("flow_id", flow_id), field("user_id", stored->user.id),
                field("auth_state", state::auth_state_label(store.auth_state)),
                field("account_status", state::account_status_label(store.account_status)),
                display_field("user_event", fmt::format("Signed in as {}.", stored->user.email)));
      store.start_account_status_fetch(AccountStatusFetchReason::SignIn, store_cx);
      store_cx.notify();
      return;
    }
    std::string text = fmt::format("{}{}", kKeyringErrorPrefix, stored.error());
    store.session_token.reset();
    store.auth_state = state::auth::SignInFailed{text};
    store.account_status = state::status::SignedOut{};
    store.active_status_fetch_id.reset();
    drop_task(store.session_task);
    drop_task(store.status_task);
    QLOG_WARN(kLogTarget, "Quillset sign-in session could not be stored", field("operation", "auth_session_store_finish"),
              field("flow_id", flow_id), display_field("error", text),
              display_field("user_event", fmt::format("Quillset sign-in failed: {}", text)));
    store_cx.notify();
  });
}

// --- server endpoint changes -------------------------------------------------

quillset::gui::Subscription revalidate_on_server_change(
    const quillset::gui::Entity<server::store::ServerStore>& server_store,
    const quillset::gui::WeakEntity<AccountStore>& account_store, AppContext& cx) {
  // The framework holds the observed store weakly; the account store is held
  // weakly here, so the subscription keeps neither alive.
  return cx.observe(server_store, [account_store](const quillset::gui::Entity<server::store::ServerStore>&,
                                                  AppContext& app_cx) -> quillset::gui::ObserverOutcome {
    auto store = account_store.upgrade();
    if (!store) {
      return quillset::gui::ObserverOutcome::Unsubscribe;
    }
    store->update(app_cx, [](AccountStore& value, Context<AccountStore>& store_cx) {
      value.handoff_task.reset();
      value.start_saved_session_validation(SessionValidationReason::ServerEndpointChanged, store_cx);
    });
    return quillset::gui::ObserverOutcome::Keep;
  });
}

}  // namespace quillset_desktop::account::store
