/*
 * Puts the signed-in account on the service's waitlist through one HTTP request per user and keeps
 * the outcome as a four-state variant. An account notification calls start_platform_waitlist_join,
 * which resets to Idle when no one is signed in with a token. Otherwise it takes a fresh request
 * id from join_slot, moves to Joining and sends the POST on a background thread.
 * finish_platform_waitlist_join then runs back on the UI thread and applies the answer only while
 * that id is still awaited. PlatformWaitlistJoinError maps HTTP outcomes to kinds, each with
 * separate log text and window text.
 */
#include "platform_waitlist/store.h"

#include <utility>

#include "fmt/format.h"
#include "quillset/gui/spawn_update.h"
#include "quillset/http/client.h"
#include "quillset/json/writer.h"
#include "quillset/logging/log.h"
#include "server/website_request.h"

namespace quillset_desktop::platform_waitlist {

namespace {

using quillset::gui::AppContext;
using quillset::gui::Context;
using quillset::gui::Entity;
using quillset::gui::WeakEntity;


// Shared by the two kinds whose detail belongs only in the log, and by the fallback below.
constexpr std::string_view kGenericFailureMessage = "Could not join the waitlist. Check your connection and try again.";

// The user of the state a join or its result belongs to; none while Idle.
const std::string* state_user_id(const PlatformWaitlistState& state) {
  if (const auto* s = std::get_if<waitlist::Joining>(&state)) return &s->user_id;
  if (const auto* s = std::get_if<waitlist::Joined>(&state)) return &s->user_id;
  if (const auto* s = std::get_if<waitlist::Failed>(&state)) return &s->user_id;
  return nullptr;
}

using JoinResult = quillset::Result<void, PlatformWaitlistJoinError>;

}  // namespace

// --- PlatformWaitlistJoinError ----------------------------------------------

PlatformWaitlistJoinError PlatformWaitlistJoinError::waitlist_unavailable(std::string description) {
  PlatformWaitlistJoinError error(Kind::WaitlistUnavailable);
  error.m_description = std::move(description);
  return error;
}

PlatformWaitlistJoinError PlatformWaitlistJoinError::unexpected_status(std::uint16_t status) {
  PlatformWaitlistJoinError error(Kind::UnexpectedStatus);
  error.m_status = status;
  return error;
}

std::string PlatformWaitlistJoinError::display() const {
  switch (m_kind) {
    case Kind::SessionExpired:
      return "desktop session expired";
    case Kind::EmailVerificationRequired:
      return "email verification required";
    case Kind::Rejected:
      return "waitlist request rejected by the server";
    case Kind::WaitlistUnavailable:
      return fmt::format("waitlist unavailable: {}", m_description);
    case Kind::UnexpectedStatus:
      return fmt::format("unexpected waitlist response status {}", m_status);
  }
  // Reached only for a Kind value outside the five listed cases.
  return {};
}

// WaitlistUnavailable and UnexpectedStatus both show the generic text, so the client's description
// and the status code reach only the log through display().
std::string_view PlatformWaitlistJoinError::user_message() const {
  switch (m_kind) {
    case Kind::SessionExpired:
      return "Your sign-in expired. Sign in again to join the waitlist.";
    case Kind::EmailVerificationRequired:
      return "Verify your email, then try joining the waitlist again.";
    case Kind::Rejected:
      return "This Quillset build could not join the waitlist.";
    case Kind::WaitlistUnavailable:
    case Kind::UnexpectedStatus:
      return kGenericFailureMessage;
  }
  return kGenericFailureMessage;
}

// --- the store ----------------------------------------------------------------

PlatformWaitlistStore::PlatformWaitlistStore(Entity<account::store::AccountStore> account_store,
                                             Entity<server::store::ServerStore> server_store)
    : account(std::move(account_store)), server(std::move(server_store)) {}

void PlatformWaitlistStore::reset_platform_waitlist() {
  // Cancelling first means the slot no longer awaits the old id, so a result that still arrives is
  // dropped by finish_platform_waitlist_join.
  join_slot().cancel();
  state = waitlist::Idle{};
}

void PlatformWaitlistStore::start_platform_waitlist_join(Context<PlatformWaitlistStore>& cx) {
  const account::store::AccountStore& current_account = account.read(cx);
  const auto* signed_in = std::get_if<account::state::auth::SignedIn>(&current_account.auth_state);
  if (!current_account.session_token || signed_in == nullptr) {
    // Already idle with no task, so nothing changes and observers are not woken.
    if (std::holds_alternative<waitlist::Idle>(state) && !join_task) return;
    reset_platform_waitlist();
    cx.notify();
    return;
  }
  // Copies are taken because the account store's reference is only valid inside this update.
  std::string token = *current_account.session_token;
  std::string user_id = signed_in->user.id;
  std::string email = signed_in->user.email;

  // A result for this user, good or bad, is never repeated by itself.
  if (const std::string* current = state_user_id(state); current != nullptr && *current == user_id) return;

  // The id is captured by the completion below, which finish_platform_waitlist_join checks against
  // the slot, so any earlier request's result becomes stale.
  const std::uint64_t request_id = join_slot().take_id();
  // The website URL is read once here; later server changes do not affect this request.
  std::string web_url = server.read(cx).website_url;
  // Setting Joining before spawning makes the user-id check above return for any further
  // notification about the same user.
  state = waitlist::Joining{std::move(user_id), std::move(email)};
  // The request id stays on the UI thread; the request gets copies only.
  join_slot().hold(quillset::gui::spawn_update(
      cx, [web_url, token = std::move(token)] { return send_platform_waitlist_join_request(web_url, token); },
      [request_id](PlatformWaitlistStore& s, JoinResult result, Context<PlatformWaitlistStore>& store_cx) {
        // Runs inside an update of the store, so touching the state here needs no locking.
        finish_platform_waitlist_join(s, store_cx, request_id, std::move(result));
      }));
  QLOG_INFO(kLogTarget, "Started platform waitlist join", field("operation", "platform_waitlist_join"),
            field("request_id", request_id), field("target", kTargetTriple), field("web_origin", web_url),
            field("outcome", "started"));
  cx.notify();
}

// Every account notification re-enters the start. A repeat for the same user stops at the user-id
// check, and a sign-out resets to Idle.
quillset::gui::Subscription join_on_account_change(PlatformWaitlistStore& store, Context<PlatformWaitlistStore>& cx) {
  // Context::observe holds both entities weakly and ends the subscription
  // once either is gone.
  return cx.observe(store.account, [](PlatformWaitlistStore& waitlist_store, const Entity<account::store::AccountStore>&,
                                       Context<PlatformWaitlistStore>& waitlist_cx) {
    waitlist_store.start_platform_waitlist_join(waitlist_cx);
  });
}

void finish_platform_waitlist_join(PlatformWaitlistStore& store, Context<PlatformWaitlistStore>& cx,
                                   std::uint64_t request_id, JoinResult result) {
  // A result from a cancelled or superseded request is ignored entirely, including its log line.
  if (!store.join_slot().awaits(request_id)) return;
  // The slot is released before the state check, so it is freed even when the store has left
  // Joining.
  store.join_slot().finish();
  auto* joining = std::get_if<waitlist::Joining>(&store.state);
  // The state can stop being Joining without the slot changing only if code outside these
  // operations wrote it. In that case the result is dropped.
  if (joining == nullptr) return;

  if (result) {
    // The names move out of Joining into the new value before the assignment replaces the variant,
    // so they are never read after being destroyed.
    store.state = waitlist::Joined{std::move(joining->user_id), std::move(joining->email)};
    QLOG_INFO(kLogTarget, "Joined platform waitlist", field("operation", "platform_waitlist_join"),
              field("request_id", request_id), field("target", kTargetTriple), field("outcome", "joined"));
  } else {
    const PlatformWaitlistJoinError& error = result.error();
    QLOG_WARN(kLogTarget, "Platform waitlist join failed", field("operation", "platform_waitlist_join"),
              field("request_id", request_id), field("target", kTargetTriple), field("outcome", "failed"),
              field("error", error.display()));
    // requires_sign_in is true only for a 401 answer, which maps to SessionExpired.
    store.state = waitlist::Failed{std::move(joining->user_id), std::move(joining->email),
                                   std::string(error.user_message()),
                                   error.kind() == PlatformWaitlistJoinError::Kind::SessionExpired};
  }
  cx.notify();
}

// --- the request ----------------------------------------------------------------

std::string platform_waitlist_url(std::string_view web_url) {
  return server::website::website_path_url(web_url, kWaitlistPath);
}

std::string platform_waitlist_request_body() {
  // A single field: the target triple under "platform".
  return quillset::json::ObjectWriter().add("platform", kTargetTriple).to_indented_string();
}

quillset::Result<void, PlatformWaitlistJoinError> send_platform_waitlist_join_request(std::string_view web_url,
                                                                                     std::string_view token) {
  quillset::http::Request request =
      server::website::website_request(quillset::http::Method::Post, web_url, kWaitlistPath);
  server::website::add_bearer_token(request, token);
  server::website::set_json_body(request, platform_waitlist_request_body());
  quillset::http::Client client(server::website::website_client_options());

  auto response = client.send(request);
  if (response) {
    // The body is never read: only the status counts.
    if (response->status() == 204) return {};
    // A success status other than 204 counts as a failure; for example, 200 yields
    // UnexpectedStatus carrying 200.
    return quillset::Unexpected(PlatformWaitlistJoinError::unexpected_status(response->status()));
  }
  const quillset::http::Error& error = response.error();
  // Only 400, 401 and 403 get their own kinds. A status error of 500, or one with no code (read as
  // 0), falls to WaitlistUnavailable, as do transport failures.
  if (error.kind() == quillset::http::ErrorKind::Status) {
    switch (error.status().value_or(0)) {
      case 400:
        return quillset::Unexpected(PlatformWaitlistJoinError::rejected());
      case 401:
        return quillset::Unexpected(PlatformWaitlistJoinError::session_expired());
      case 403:
        return quillset::Unexpected(PlatformWaitlistJoinError::email_verification_required());
      default:
        break;
    }
  }
  return quillset::Unexpected(PlatformWaitlistJoinError::waitlist_unavailable(error.display()));
}

}  // namespace quillset_desktop::platform_waitlist
