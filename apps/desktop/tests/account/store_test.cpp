// The saved-session validation and the account-status fetch of the account
// store, on the headless app's main loop against the loopback website, the
// scripted gRPC server and the scripted in-memory keyring.
#include <gtest/gtest.h>

#include <limits>

#include "quillset/keyring/error.h"
#include "store_harness.h"

namespace quillset_desktop::account::store::testing {
namespace {

using namespace std::chrono_literals;
using auth_session::SessionValidationReason;
using quillset::rpc::testing::ScriptedReply;
using server::client::GrpcCode;
using server::client::ServerClientError;
using server::client::ServerClientErrorKind;

// The exact messages the store logs. Every lookup below matches them verbatim, so a change in the
// store's wording must be repeated here or the waits time out.
constexpr std::string_view kStarted = "Started Quillset saved-session validation";
constexpr std::string_view kFinished = "Finished Quillset saved-session validation";
constexpr std::string_view kFetchStarted = "Started Quillset account status fetch";
constexpr std::string_view kFetchLoaded = "Quillset account status loaded";
constexpr std::string_view kFetchFailed = "Quillset account status fetch failed";
constexpr std::string_view kFetchSkipped = "Skipped account status fetch without a session token";
// Registered as a secret by each case that uses it, so the final scan fails if this token shows up
// in any event's text.
constexpr std::string_view kSavedToken = "saved-token-51b7";
// Used to put the check counter at its largest value, to show it is handed out again and not
// wrapped to zero.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A successful scripted gRPC answer. A nonzero delay holds the reply on the server so a later
// operation can overtake it.
ScriptedReply reply(std::string payload, std::chrono::milliseconds delay = 0ms) {
  ScriptedReply out;
  out.payload = std::move(payload);
  out.delay = delay;
  return out;
}

// A scripted gRPC answer with only a status code and a fixed message, for the fetch-failure rows.
ScriptedReply failing(grpc::StatusCode code) {
  ScriptedReply out;
  out.code = code;
  out.message = "scripted failure";
  return out;
}

// Fixture that adds one shared setup on top of the harness: a store signed in from a saved token.
class AccountStoreTest : public StoreTest {
 protected:
  // A store that holds kSavedToken, signed in through a Startup validation
  // whose fetch has loaded the free plan.
  void sign_in_by_validation() {
    // The entry is written before the store exists, so the Startup validation finds it on its
    // first keyring read.
    keyring().put(kService, kSavedToken);
    secret(std::string(kSavedToken));
    make_store();
    start_validation(SessionValidationReason::Startup);
    // Waits for the loaded event rather than the finished one. The fetch ends after the
    // validation, so waiting for finished alone would leave the fetch still running.
    ASSERT_TRUE(wait_for_event(kFetchLoaded));
    ASSERT_TRUE(settle());
  }
};

// With no keyring entry, the validation settles as signed out without asking the website or
// starting a fetch.
TEST_F(AccountStoreTest, StartupWithoutAKeyringEntrySignsOut) {
  make_store();
  start_validation(SessionValidationReason::Startup);
  ASSERT_TRUE(wait_for_event(kFinished));
  ASSERT_TRUE(settle());

  // Only two store events: a signed-out result starts no account-status fetch.
  EXPECT_EQ(store_messages(), (Names{std::string(kStarted), std::string(kFinished)}));
  EXPECT_TRUE(has_fields(events_named(kStarted).at(0), {{"check_id", "1"},
                                                        {"reason", "startup"},
                                                        {"web_origin", website.url()},
                                                        {"has_cached_session", "false"},
                                                        {"user_event", "Checking saved Quillset session."}}));
  EXPECT_TRUE(has_fields(events_named(kFinished).at(0), {{"check_id", "1"},
                                                         {"reason", "startup"},
                                                         {"auth_state", "Signed out"},
                                                         {"account_status", "Signed out"},
                                                         {"has_cached_session", "false"},
                                                         {"user_event", "No saved Quillset session."}}));

  // One notification when the check starts (Checking) and one when it finishes (Signed out).
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[0].auth_state, "Checking");
  EXPECT_EQ(notifications[1].auth_state, "Signed out");
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedOut{}));
  EXPECT_FALSE(store().session_token);
  EXPECT_FALSE(store().session_task);
  EXPECT_FALSE(store().active_check_id);
  // The first validation took id 1, so the counter now stands at 2.
  EXPECT_EQ(store().next_check_id, 2u);
  // With no token there is nothing to present, so the get-session endpoint is never requested.
  EXPECT_TRUE(website.requests(kGetSessionPath).empty());
}

// Table of validation outcomes. Each row resets the keyring, scripts the website, makes a fresh
// store and checks the finished event and the store's state.
TEST_F(AccountStoreTest, OutcomesOfAValidation) {
  struct Case {
    const char* name;
    bool token_in_keyring;
    bool keyring_read_fails;
    WebAnswer website;
    AuthState auth_state;
    std::string account_status;  // label in the finished event
    std::optional<std::string> session_token;
    std::string user_event;
  };
  const std::string token(kSavedToken);
  // Only the 401 row and the unreadable-answer row keep the token alongside Unavailable. A keyring
  // read failure leaves no token, and a null user signs out and drops it.
  const Case cases[] = {
      {"no keyring entry", false, false, {200, std::string(kUserBody)}, state::auth::SignedOut{}, "Signed out",
       std::nullopt, "No saved Quillset session."},
      {"the website no longer knows the session", true, false, {200, R"({"user":null})"}, state::auth::SignedOut{},
       "Signed out", std::nullopt, "No saved Quillset session."},
      {"the website answers 401: the token is kept", true, false, {401, "{}"},
       state::auth::Unavailable{"Could not reach Quillset account services"}, "Signed out", token,
       "Quillset session unavailable: Could not reach Quillset account services"},
      {"the keyring cannot be read", true, true, {200, std::string(kUserBody)},
       state::auth::Unavailable{"Could not read the saved Quillset session"}, "Signed out", std::nullopt,
       "Quillset session unavailable: Could not read the saved Quillset session"},
      {"the answer cannot be read: the token is kept", true, false, {200, "not json"},
       state::auth::Unavailable{"Could not verify the saved Quillset session"}, "Signed out", token,
       "Quillset session unavailable: Could not verify the saved Quillset session"},
      {"a valid session", true, false, {200, std::string(kUserBody)}, state::auth::SignedIn{kUser}, "Loading", token,
       "Restored Quillset session for ada@example.com."},
  };
  secret(token);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The keyring is reset per row so an entry or read failure from the previous row cannot leak
    // into this one.
    keyring().reset();
    if (c.token_in_keyring) keyring().put(kService, token);
    if (c.keyring_read_fails) keyring().fail_reads("scripted read failure");
    // Rows without a keyring entry still script an answer. The first row shows it is never used,
    // because the outcome is Signed out even though the answer holds a valid user.
    website.answer("GET", kGetSessionPath, c.website);
    notifications.clear();
    // make_store drops the previous row's store, so the counters and ids start again at 1.
    make_store();
    start_validation(SessionValidationReason::Startup);
    ASSERT_TRUE(wait_for_event(kFinished));
    ASSERT_TRUE(settle());

    EXPECT_TRUE(has_fields(events_named(kFinished).at(0), {{"auth_state", state::auth_state_label(c.auth_state)},
                                                           {"account_status", c.account_status},
                                                           {"has_cached_session", c.session_token ? "true" : "false"},
                                                           {"user_event", c.user_event}}));
    EXPECT_EQ(store().auth_state, c.auth_state);
    EXPECT_EQ(store().session_token, c.session_token);
    EXPECT_FALSE(store().session_task);
    EXPECT_FALSE(store().active_check_id);
    // Only the SignedIn row starts a fetch. Its finished event reports the status as Loading, and
    // the loaded notification makes a third.
    const bool valid = std::holds_alternative<state::auth::SignedIn>(c.auth_state);
    EXPECT_EQ(count(kFetchStarted), valid ? 1u : 0u);
    if (!valid) {
      EXPECT_EQ(store().account_status, AccountStatusState(state::status::SignedOut{}));
      EXPECT_FALSE(store().status_task);
      EXPECT_EQ(notifications.size(), 2u);
    } else {
      // Started, validated (with the fetch begun), loaded.
      EXPECT_EQ(notifications.size(), 3u);
    }
    // Clears the events so the next row's `events_named(kFinished).at(0)` is its own finished
    // event, not this row's.
    check_and_clear_events();
  }
}

// The fetch of a valid session is started inside the validation's own step, so its started event
// comes before the validation's finished event.
TEST_F(AccountStoreTest, ValidSessionStartsTheFetchBeforeTheValidationFinishes) {
  sign_in_by_validation();
  EXPECT_EQ(store_messages(),
            (Names{std::string(kStarted), std::string(kFetchStarted), std::string(kFinished), std::string(kFetchLoaded)}));
  EXPECT_TRUE(has_fields(events_named(kFetchStarted).at(0), {{"check_id", "1"},
                                                             {"reason", "saved-session"},
                                                             {"endpoint", grpc.endpoint()},
                                                             {"endpoint_source", "environment"},
                                                             {"user_event", "Loading Quillset account status."}}));
  EXPECT_TRUE(has_fields(events_named(kFinished).at(0),
                         {{"auth_state", "Signed in"}, {"account_status", "Loading"}, {"has_cached_session", "true"}}));
  EXPECT_TRUE(
      has_fields(events_named(kFetchLoaded).at(0), {{"check_id", "1"},
                                                    {"reason", "saved-session"},
                                                    {"account_status", "Free Plan"},
                                                    {"user_event", "Loaded Quillset account status: Free Plan."}}));

  ASSERT_EQ(notifications.size(), 3u);
  EXPECT_EQ(notifications[1].auth_state, "Signed in");
  EXPECT_EQ(notifications[1].account_status, "Loading");
  EXPECT_EQ(notifications[2].account_status, "Free Plan");
  // Both the gRPC call and the get-session request present the saved token as a Bearer
  // authorization.
  ASSERT_EQ(grpc.calls().size(), 1u);
  EXPECT_EQ(grpc.calls()[0].authorization, "Bearer " + std::string(kSavedToken));
  EXPECT_EQ(website.requests(kGetSessionPath).at(0).authorization, "Bearer " + std::string(kSavedToken));
  EXPECT_FALSE(store().status_task);
  EXPECT_FALSE(store().active_status_fetch_id);
}

// A Retry while Unavailable validates again with the token the store kept, without reading the
// keyring again.
TEST_F(AccountStoreTest, RetryWhileUnavailableReusesTheKeptTokenWithoutTheKeyring) {
  keyring().put(kService, kSavedToken);
  secret(std::string(kSavedToken));
  // An unreadable answer leaves the store Unavailable but keeps the token (see the table above),
  // which the retry then reuses.
  website.answer("GET", kGetSessionPath, {200, "not json"});
  make_store();
  start_validation(SessionValidationReason::Startup);
  ASSERT_TRUE(wait_for_event(kFinished));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(std::holds_alternative<state::auth::Unavailable>(store().auth_state));
  const std::size_t reads = keyring().reads();
  // Exactly one read: the Startup validation's.
  EXPECT_EQ(reads, 1u);

  website.answer("GET", kGetSessionPath, {200, std::string(kUserBody)});
  start_validation(SessionValidationReason::Retry);
  ASSERT_TRUE(wait_for_event(kFinished, 2));
  ASSERT_TRUE(settle());
  // The retry is the second started event; `has_cached_session` true shows it was handed the kept
  // token.
  const auto retry = events_named(kStarted).at(1);
  EXPECT_TRUE(has_fields(retry, {{"check_id", "2"}, {"reason", "retry"}, {"has_cached_session", "true"}}));
  EXPECT_EQ(keyring().reads(), reads) << "the kept token is used as it is";
  EXPECT_EQ(website.requests(kGetSessionPath).back().authorization, "Bearer " + std::string(kSavedToken));
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedIn{kUser}));
}

// Two validations overlap at the website; only the result of the later one, check 2, is applied.
TEST_F(AccountStoreTest, TwoValidationsBackToBackApplyOnlyTheSecond) {
  keyring().put(kService, kSavedToken);
  secret(std::string(kSavedToken));
  make_store();
  // Holding get-session keeps both requests in flight, so the second validation starts while the
  // first is still unanswered.
  website.hold(kGetSessionPath);
  start_validation(SessionValidationReason::Startup);
  // Waits until the first request reached the website before starting the second, so both really
  // are outstanding at once.
  ASSERT_TRUE(wait_for([&] { return website.count(kGetSessionPath) == 1; }));
  start_validation(SessionValidationReason::Retry);
  ASSERT_TRUE(wait_for([&] { return website.count(kGetSessionPath) == 2; }));
  // Releases both held requests; only one finished event follows, and it is check 2's.
  website.release(kGetSessionPath);
  ASSERT_TRUE(wait_for_event(kFinished));
  ASSERT_TRUE(settle());

  const auto started = events_named(kStarted);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].field("check_id"), "1");
  EXPECT_EQ(started[1].field("check_id"), "2");
  const auto finished = events_named(kFinished);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(has_fields(finished[0], {{"check_id", "2"}, {"reason", "retry"}}));
  EXPECT_EQ(count("Ignoring stale saved-session validation result"), 0u) << "the first never came back";
  // Only the applied validation starts a fetch; the superseded one starts none.
  EXPECT_EQ(count(kFetchStarted), 1u);
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedIn{kUser}));
}

// Starting a validation while a fetch runs clears the fetch's id and task and resets the status to
// SignedOut at once, inside the same update.
TEST_F(AccountStoreTest, ValidationStartedWhileAFetchRunsCancelsTheFetch) {
  keyring().put(kService, kSavedToken);
  secret(std::string(kSavedToken));
  // The first fetch brings the pro plan, late; the second the free plan.
  grpc.push(reply(pro_plan_reply(), 1500ms));
  make_store();
  start_validation(SessionValidationReason::Startup);
  // Waits until the first fetch has reached the server, where its delayed pro-plan reply is held
  // for 1.5 s.
  ASSERT_TRUE(wait_for([&] { return grpc.call_count() == 1; }));
  start_validation(SessionValidationReason::Retry);
  // Checked right after the update returns, before the main loop runs again: the cancellation of
  // the fetch happens synchronously.
  EXPECT_FALSE(store().active_status_fetch_id);
  EXPECT_FALSE(store().status_task);
  EXPECT_EQ(store().account_status, AccountStatusState(state::status::SignedOut{}));
  // Settled: both fetches have come back, the first one dropped.
  ASSERT_TRUE(wait_for_event(kFetchLoaded));
  ASSERT_TRUE(settle());
  // Events of any module are counted here: both server-side fetches must have returned, including
  // the late pro-plan reply, before the checks below can show it was dropped.
  ASSERT_TRUE(wait_for([&] { return any_count("Fetched Quillset account status") == 2; }));
  ASSERT_TRUE(settle());

  const auto loaded = events_named(kFetchLoaded);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(has_fields(loaded[0], {{"check_id", "2"}, {"account_status", "Free Plan"}}));
  // The dropped result is neither applied nor logged as stale; the store ends on the free plan of
  // the second fetch.
  EXPECT_EQ(count("Ignoring stale account status fetch result"), 0u);
  ASSERT_TRUE(std::holds_alternative<state::status::Loaded>(store().account_status));
  EXPECT_EQ(std::get<state::status::Loaded>(store().account_status).status.plan, server::client::AccountPlan::Free);
}

// Each kind of fetch failure maps to its own text in the failed event and in the Unavailable
// status, while the sign-in is untouched.
TEST_F(AccountStoreTest, FetchFailuresShowTheTextOfTheirKind) {
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;
    std::optional<std::string> endpoint;  // instead of the scripted server
    std::string text;
    bool retryable;
  };
  // Only the row where nothing listens on port 1 is retryable. The NOT_FOUND and broken-reply rows
  // share one generic text, and UNAUTHENTICATED has its own.
  const Case cases[] = {
      {"gRPC 16", failing(grpc::StatusCode::UNAUTHENTICATED), {},
       "Quillset account session is not accepted by the API.", false},
      {"another gRPC status", failing(grpc::StatusCode::NOT_FOUND), {}, "Could not load Quillset account status.",
       false},
      {"a reply that breaks the contract", reply(""), {}, "Could not load Quillset account status.", false},
      {"an endpoint that is no URI", {}, "quillset api", "Quillset server endpoint is not configured correctly.", false},
      {"nothing listens", {}, "http://127.0.0.1:1", "Could not reach Quillset account services.", true},
  };
  secret(std::string(kSavedToken));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyring().reset();
    keyring().put(kService, kSavedToken);
    // Rows that give an endpoint instead of a reply leave the scripted server unscripted, since
    // the store then talks to that endpoint.
    if (c.reply) grpc.push(*c.reply);
    make_store(mock_config(), website.url(), c.endpoint);
    start_validation(SessionValidationReason::Startup);
    ASSERT_TRUE(wait_for_event(kFetchFailed));
    ASSERT_TRUE(settle());

    EXPECT_TRUE(has_fields(events_named(kFetchFailed).at(0),
                           {{"check_id", "1"},
                            {"reason", "saved-session"},
                            {"error", c.text},
                            {"retryable", c.retryable ? "true" : "false"},
                            {"user_event", "Quillset account status unavailable: " + c.text}}));
    EXPECT_EQ(store().account_status, AccountStatusState(state::status::Unavailable{c.text}));
    // A fetch never touches the sign-in.
    EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedIn{kUser}));
    // The token survives a failed fetch, so a later retry still has it.
    EXPECT_EQ(store().session_token, std::string(kSavedToken));
    EXPECT_FALSE(store().status_task);
    EXPECT_FALSE(store().active_status_fetch_id);
    check_and_clear_events();
  }
}

// Maps every error kind to its text without a store. Runtime and transport share the unreachable
// text, and among gRPC codes only Unauthenticated has its own.
TEST(AccountStatusErrorText, EveryKind) {
  struct Case {
    ServerClientErrorKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {ServerClientErrorKind::runtime(), "Could not reach Quillset account services."},
      {ServerClientErrorKind::endpoint(), "Quillset server endpoint is not configured correctly."},
      {ServerClientErrorKind::transport(), "Could not reach Quillset account services."},
      {ServerClientErrorKind::grpc(GrpcCode::Unauthenticated, "get_account_status"),
       "Quillset account session is not accepted by the API."},
      {ServerClientErrorKind::grpc(GrpcCode::Unavailable, "get_account_status"), "Could not load Quillset account status."},
      {ServerClientErrorKind::grpc(GrpcCode::PermissionDenied, "get_account_status"),
       "Could not load Quillset account status."},
      {ServerClientErrorKind::contract(), "Could not load Quillset account status."},
      {ServerClientErrorKind::cancelled(), "Quillset account request was cancelled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.debug());
    // The error carries its own message, which never reaches the text: the result depends on the
    // kind alone.
    EXPECT_EQ(account_status_error_text(ServerClientError{c.kind, "own message", true, {}, {}}), c.text);
  }
}

// A fetch asked for with no token logs a skip and cancels the fetch already running.
TEST_F(AccountStoreTest, FetchWithoutATokenIsSkippedAndCancelsARunningFetch) {
  keyring().put(kService, kSavedToken);
  secret(std::string(kSavedToken));
  // The first fetch's reply is held for a second, so it is still running when the token is cleared
  // and the retry asked for.
  grpc.push(reply(pro_plan_reply(), 1000ms));
  make_store();
  start_validation(SessionValidationReason::Startup);
  ASSERT_TRUE(wait_for([&] { return grpc.call_count() == 1; }));
  // Clears only the token, straight on the store, leaving the state otherwise signed in, so the
  // fetch's own precondition decides.
  update([](AccountStore& s, quillset::gui::Context<AccountStore>&) { s.session_token.reset(); });
  const std::size_t before = notifications.size();
  start_fetch(AccountStatusFetchReason::Retry);
  // Waits for the held server reply to come back, so the checks show the late result was not
  // applied.
  ASSERT_TRUE(wait_for([&] { return any_count("Fetched Quillset account status") == 1; }));
  ASSERT_TRUE(settle());

  const auto skipped = events_named(kFetchSkipped);
  ASSERT_EQ(skipped.size(), 1u);
  // The skip event carries only these two fields and no id, because the skip takes none.
  EXPECT_EQ(skipped[0].field_names(), (Names{"operation", "reason"}));
  EXPECT_EQ(skipped[0].field("reason"), "retry");
  EXPECT_EQ(count(kFetchLoaded), 0u) << "the running fetch was cancelled";
  EXPECT_EQ(store().account_status, AccountStatusState(state::status::SignedOut{}));
  EXPECT_FALSE(store().status_task);
  EXPECT_FALSE(store().active_status_fetch_id);
  // The skip took no id; only the cancelled first fetch used one (1), so the counter is 2.
  EXPECT_EQ(store().next_status_fetch_id, 2u);
  EXPECT_EQ(notifications.size(), before + 1) << "only the caller's own notification";
}

// A Retry fetch while signed in replaces the free plan with the newly scripted pro plan.
TEST_F(AccountStoreTest, RetryFetchWhileSignedIn) {
  sign_in_by_validation();
  grpc.push(reply(pro_plan_reply()));
  start_fetch(AccountStatusFetchReason::Retry);
  // The status turns Loading within the update, before the main loop runs.
  EXPECT_EQ(store().account_status, AccountStatusState(state::status::Loading{}));
  ASSERT_TRUE(wait_for_event(kFetchLoaded, 2));
  ASSERT_TRUE(settle());
  // The second loaded event carries 2 under `check_id`, where the validation's fetch carried 1.
  EXPECT_TRUE(has_fields(events_named(kFetchLoaded).at(1),
                         {{"check_id", "2"}, {"reason", "retry"}, {"account_status", "Quillset Pro"}}));
  EXPECT_EQ(notifications.back().account_status, "Quillset Pro");
}

// A check counter at its largest value stays there, handing the same id to each later check.
TEST_F(AccountStoreTest, ACounterAtTheLargestValueHandsItOutAgain) {
  make_store();
  // Sets the counter directly on the store to reach the top without that many checks.
  update([](AccountStore& s, quillset::gui::Context<AccountStore>&) { s.next_check_id = kMax; });
  start_validation(SessionValidationReason::Startup);
  // Started back to back without pumping the loop, so the first check is still pending when the
  // second replaces it.
  start_validation(SessionValidationReason::Retry);
  ASSERT_TRUE(wait_for_event(kFinished));
  ASSERT_TRUE(settle());
  const auto started = events_named(kStarted);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].field("check_id"), std::to_string(kMax));
  EXPECT_EQ(started[1].field("check_id"), std::to_string(kMax));
  // The counter is not advanced past the maximum, so it neither wraps to zero nor overflows.
  EXPECT_EQ(store().next_check_id, kMax);
  // Both carry the same id: the one that finishes is the second, applied once.
  EXPECT_EQ(count(kFinished), 1u);
}

TEST_F(AccountStoreTest, LocalWebsiteGetsItsOwnKeyringService) {
  struct Case {
    std::string website;
    SessionStoreConfig config;
    SessionStoreConfig expected;
  };
  // A trailing slash, another port, an uppercase scheme or a leading space each keep the
  // configured service; the mock's seed is carried over unchanged.
  const Case cases[] = {
      {"http://localhost:5173", SystemKeyring{"quillset"}, SystemKeyring{"quillset-local"}},
      {"http://localhost:5173", MockKeyring{"quillset", "seed-9"}, MockKeyring{"quillset-local", "seed-9"}},
      {"http://localhost:5173/", SystemKeyring{"quillset"}, SystemKeyring{"quillset"}},
      {"http://localhost:5174", SystemKeyring{"quillset"}, SystemKeyring{"quillset"}},
      {"HTTP://localhost:5173", SystemKeyring{"quillset"}, SystemKeyring{"quillset"}},
      {" http://localhost:5173", SystemKeyring{"quillset"}, SystemKeyring{"quillset"}},
      {"https://quillset.com", MockKeyring{"q", std::nullopt}, MockKeyring{"q", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.website);
    make_store(c.config, c.website);
    // The service is derived on each call from the website URL, while the stored configuration
    // stays as given.
    EXPECT_EQ(store().keyring_service_for_server(app.cx()), c.expected);
    EXPECT_EQ(store().session_store_config, c.config) << "the store's own configuration never changes";
  }

  // The validation reads, and the sign-in's token store writes, the entry
  // of the service chosen for the website. The test plays the sign-in's
  // worker, so the local website is never contacted.
  enum class Operation { Validation, SignIn };
  struct UseCase {
    const char* name;
    Operation operation;
    bool local;
    std::string service;
  };
  const UseCase uses[] = {
      {"a validation against the local website", Operation::Validation, true, std::string(kService) + "-local"},
      {"a validation against another website", Operation::Validation, false, std::string(kService)},
      {"a sign-in against the local website", Operation::SignIn, true, std::string(kService) + "-local"},
      {"a sign-in against another website", Operation::SignIn, false, std::string(kService)},
  };
  for (const UseCase& c : uses) {
    SCOPED_TRACE(c.name);
    keyring().reset();
    // The local rows point at the localhost origin; no request is made there, because the
    // validation finds no entry and the sign-in worker is played by the test.
    make_store(mock_config(), c.local ? "http://localhost:5173" : website.url());
    if (c.operation == Operation::Validation) {
      start_validation(SessionValidationReason::Startup);
      ASSERT_TRUE(wait_for_event(kFinished));
      ASSERT_TRUE(settle());
      // Exactly one credential is built, for the chosen service and no other.
      EXPECT_EQ(keyring().services(), (Names{c.service}));
    } else {
      const std::string token = "played-session-token-19fe";
      secret(token);
      // The receiver's flow and the active flow share id 1, so the played worker's message belongs
      // to the running sign-in; the cancel flag starts unset.
      auto sender = play_flow(1, 1, std::make_shared<std::atomic<bool>>(false));
      app.run_pending();  // the receiver's first step, which starts its receive
      // The Finished message names flow 1 and carries the exchange's token and user, as a real
      // worker would send it.
      ASSERT_TRUE(sender.send(auth_handoff::Finished{
          auth_handoff::ExchangeResponse{token, auth_handoff::ExchangeUser{kUser.id, kUser.name, kUser.email}}, 1, {}}));
      ASSERT_TRUE(wait_for_event("Quillset sign-in session stored"));
      ASSERT_TRUE(wait_for_event(kFetchLoaded));
      ASSERT_TRUE(settle());
      EXPECT_EQ(keyring().services(), (Names{c.service}));
      // Read back without counting, which shows the token store wrote the derived service's entry.
      EXPECT_EQ(keyring().peek(c.service), token);
      EXPECT_EQ(store().session_token, token);
    }
    check_and_clear_events();
  }
}

// A change of the server store cancels a running sign-in and starts a new validation that reads
// the keyring instead of reusing the cached token.
TEST_F(AccountStoreTest, ServerStoreChangeRevalidatesWithoutTheCachedToken) {
  sign_in_by_validation();
  // Hold mode leaves the sign-in pending with its URL opened but never followed, so a handoff is
  // in flight when the server changes.
  browser.set_mode(Browser::Mode::Hold);
  start_sign_in();
  ASSERT_TRUE(wait_for([&] { return browser.urls().size() == 1; }));
  // The flag is copied out before the change clears the store's copy, to check afterwards that the
  // worker was told to stop.
  const auth_handoff::CancelFlag flag = *store().handoff_cancel;
  // Kept in a local so the subscription lives for the rest of the case; it holds only a weak
  // handle to the account store.
  auto subscription = revalidate_on_server_change(*server_store, account->downgrade(), app.cx());
  // Holding get-session freezes the new validation mid-flight, so the state between start and
  // result can be inspected.
  website.hold(kGetSessionPath);

  server_store->update(app.cx(), [](server::store::ServerStore&, quillset::gui::Context<server::store::ServerStore>& cx) {
    cx.notify();
  });
  ASSERT_TRUE(wait_for_event(kStarted, 2));
  EXPECT_TRUE(has_fields(events_named(kStarted).at(1),
                         {{"reason", "server-endpoint-changed"}, {"has_cached_session", "false"}}));
  EXPECT_EQ(store().session_token, std::string(kSavedToken)) << "kept until the result arrives";
  EXPECT_FALSE(store().handoff_task) << "the receiver of the running sign-in is dropped";
  EXPECT_FALSE(store().handoff_cancel);
  EXPECT_FALSE(store().active_flow_id);
  EXPECT_TRUE(flag->load()) << "the running worker is asked to stop";
  EXPECT_EQ(store().auth_state, AuthState(state::auth::Checking{}));

  website.release(kGetSessionPath);
  ASSERT_TRUE(wait_for_event(kFinished, 2));
  ASSERT_TRUE(wait_for_event(kFetchLoaded, 2));
  // Ends the held browser's worker so settle can account for every job.
  end_flows();
  ASSERT_TRUE(settle());
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedIn{kUser}));
  // Two reads in all: one by the Startup validation and one by the revalidation.
  EXPECT_EQ(keyring().reads(), 2u) << "read again: the cached token was not handed over";
  // The dropped receiver logged nothing of the worker's cancellation.
  EXPECT_EQ(count("Ignoring stale auth handoff result"), 0u);
  EXPECT_EQ(count("Quillset sign-in was cancelled"), 0u);

  // Without the account store the subscription ends at the next notification.
  const auto server_id = server_store->id();
  // The single observer is the subscription made above.
  EXPECT_EQ(app.core().observer_count(server_id), 1u);
  // Events are cleared before the drop, so the zero count of started events below covers only what
  // follows it.
  check_and_clear_events();
  drop_store();
  server_store->update(app.cx(), [](server::store::ServerStore&, quillset::gui::Context<server::store::ServerStore>& cx) {
    cx.notify();
  });
  // Runs the queued notification, whose handler finds the account store gone and removes the
  // subscription.
  app.run_pending();
  EXPECT_EQ(app.core().observer_count(server_id), 0u);
  // No validation was started once the store was gone.
  EXPECT_EQ(count(kStarted), 0u);
}

}  // namespace
}  // namespace quillset_desktop::account::store::testing
