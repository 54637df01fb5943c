// The browser sign-in on the store side: the real handoff worker, the
// loopback website's exchange, the browser stand-in that follows the URL the
// store opened, and the scripted keyring that takes the new session.
#include <gtest/gtest.h>

#include "quillset/keyring/error.h"
#include "store_harness.h"

namespace quillset_desktop::account::store::testing {
namespace {

using namespace std::chrono_literals;
using auth_session::SessionValidationReason;

constexpr std::string_view kSignInStarted = "Started Quillset sign-in handoff";
constexpr std::string_view kUrlOpened = "Opened Quillset sign-in URL";
constexpr std::string_view kStaleUrl = "Ignoring stale auth handoff URL";
constexpr std::string_view kStaleResult = "Ignoring stale auth handoff result";
constexpr std::string_view kStoring = "Quillset sign-in handoff finished; storing session";
constexpr std::string_view kCancelled = "Quillset sign-in was cancelled";
constexpr std::string_view kFailed = "Quillset sign-in failed";
constexpr std::string_view kDisconnected = "Auth handoff worker disconnected";
constexpr std::string_view kStaleStore = "Ignoring stale auth session store result";
constexpr std::string_view kStored = "Quillset sign-in session stored";
constexpr std::string_view kNotStored = "Quillset sign-in session could not be stored";
constexpr std::string_view kFetchStarted = "Started Quillset account status fetch";
constexpr std::string_view kFetchLoaded = "Quillset account status loaded";
constexpr std::string_view kValidationStarted = "Started Quillset saved-session validation";
constexpr std::string_view kValidationFinished = "Finished Quillset saved-session validation";
constexpr std::string_view kHeldToken = "held-token-e82f";

using SignInTest = StoreTest;

TEST_F(SignInTest, SignInThroughTheBrowserStoresTheSessionAndLoadsTheStatus) {
  make_store();
  start_sign_in();
  // Right after start the store is already Signing in with flow id 1, the first flow this store
  // has started, and holds a cancel flag for the worker.
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SigningIn{}));
  EXPECT_EQ(store().active_flow_id, 1u);
  EXPECT_TRUE(store().handoff_cancel);
  // The status load is the last event of the chain, and settle then drains background work so the
  // checks below see the final state.
  ASSERT_TRUE(wait_for_event(kFetchLoaded));
  ASSERT_TRUE(settle());

  // The exact order of the store's events: no stale, failed or extra fetch events appear on the
  // happy path.
  EXPECT_EQ(store_messages(), (Names{std::string(kSignInStarted), std::string(kUrlOpened), std::string(kStoring),
                                     std::string(kStored), std::string(kFetchStarted), std::string(kFetchLoaded)}));
  EXPECT_TRUE(has_fields(events_named(kSignInStarted).at(0), {{"flow_id", "1"},
                                                              {"web_origin", website.url()},
                                                              {"auth_state", "Signing in"},
                                                              {"user_event", "Opening Quillset sign-in in browser."}}));
  const auto opened = events_named(kUrlOpened).at(0);
  EXPECT_TRUE(has_fields(opened, {{"flow_id", "1"}, {"user_event", "Opened Quillset sign-in page."}}));
  const auto storing = events_named(kStoring).at(0);
  EXPECT_TRUE(has_fields(storing,
                         {{"flow_id", "1"}, {"auth_state", "Signing in"}, {"user_event", "Saving Quillset session."}}));
  const auto stored = events_named(kStored).at(0);
  EXPECT_TRUE(has_fields(stored, {{"flow_id", "1"},
                                  {"user_id", "user-1"},
                                  {"auth_state", "Signed in"},
                                  {"account_status", "Signed out"},
                                  {"user_event", "Signed in as ada@example.com."}}));
  EXPECT_EQ(events_named(kFetchStarted).at(0).field("reason"), "sign-in");

  // The browser went where the store sent it, once, and was answered.
  ASSERT_EQ(browser.urls().size(), 1u);
  // rfind with position 0 matches only at the start, so this checks that the URL begins with the
  // website's sign-in path and a redirect parameter.
  EXPECT_EQ(browser.urls()[0].rfind(website.url() + "/auth/sign-in?redirect=", 0), 0u);
  EXPECT_EQ(browser.answers(), (std::vector<int>{200}));
  // FreshSessionTokens issues one token per exchange POST, so exactly one token means the store
  // made exactly one exchange.
  const auto tokens = fresh_tokens.issued();
  ASSERT_EQ(tokens.size(), 1u);
  // The same issued token must reach the keyring, the store and the Authorization header of the
  // first status call.
  EXPECT_EQ(keyring().peek(kService), tokens[0]);
  EXPECT_EQ(store().session_token, tokens[0]);
  EXPECT_EQ(grpc.calls().at(0).authorization, "Bearer " + tokens[0]);
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedIn{kUser}));
  // After success, every per-flow handle is released: flow id, cancel flag, handoff task and
  // session-store task.
  EXPECT_FALSE(store().active_flow_id);
  EXPECT_FALSE(store().handoff_cancel);
  EXPECT_FALSE(store().handoff_task);
  EXPECT_FALSE(store().session_task);

  // Start, URL opened (nothing changed), storing, stored, loaded.
  ASSERT_EQ(notifications.size(), 5u);
  EXPECT_EQ(notifications[2].auth_state, "Signing in");
  // The stored step switches auth to Signed in while the fetch it starts already shows the status
  // as Loading.
  EXPECT_EQ(notifications[3].auth_state, "Signed in");
  EXPECT_EQ(notifications[3].account_status, "Loading");
  EXPECT_EQ(notifications[4].account_status, "Free Plan");
}

// Three failure scripts share one case table; each starts signed in with a held token and a loaded
// plan, and checks that the failure drops both and leaves the keyring's earlier value in place.
TEST_F(SignInTest, FailedAndCancelledSignInsClearTheSession) {
  enum class Script { ExchangeFails, KeyringWriteFails, CancelFlagSet };
  struct Case {
    const char* name;
    Script script;
    std::string_view event;
    bool failed;  // SignInFailed; else SignedOut
    std::string text_prefix;
  };
  // The expected prefix is built from the keyring error's own display text, so the check follows
  // that format rather than copying it.
  const std::string keyring_text =
      "Keyring error: " + quillset::keyring::Error(quillset::keyring::ErrorKind::NoStorageAccess, "locked by test").display();
  const Case cases[] = {
      {"the exchange fails", Script::ExchangeFails, kFailed, true, "Auth request failed: "},
      {"the keyring write fails", Script::KeyringWriteFails, kNotStored, true, keyring_text},
      {"the worker is cancelled", Script::CancelFlagSet, kCancelled, false, ""},
  };
  secret(std::string(kHeldToken));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The keyring is reset for each case so that stored values, counters and write failures do not
    // carry over from the case before.
    keyring().reset();
    keyring().put(kService, "keyring-before-3c1d");
    secret("keyring-before-3c1d");
    // A fixed reply for the exchange: a 500 for the failing script, otherwise a 200 with a known
    // token, which is then registered as a secret.
    website.answer("POST", kExchangePath,
                   c.script == Script::ExchangeFails
                       ? WebAnswer{500, R"({"error":"nope"})"}
                       : WebAnswer{200, R"({"token":"fixed-session-token-aa91","user":{"id":"user-1","name":"Ada Lovelace","email":"ada@example.com"}})"});
    secret("fixed-session-token-aa91");
    keyring().fail_writes(c.script == Script::KeyringWriteFails ? std::optional<std::string>("locked by test")
                                                                : std::nullopt);
    // In Hold mode the browser records the URL but never calls back, so the cancel case's worker
    // stays waiting until its flag is set.
    browser.set_mode(c.script == Script::CancelFlagSet ? Browser::Mode::Hold : Browser::Mode::Follow);
    make_store();
    // Signed in with a loaded plan and a token that the failed flow must not
    // keep, as when a join reports the session expired.
    update([](AccountStore& s, quillset::gui::Context<AccountStore>&) {
      s.session_token = std::string(kHeldToken);
      s.auth_state = state::auth::SignedIn{kUser};
      s.account_status = state::status::Loaded{server::client::AccountStatus{}};
    });
    notifications.clear();
    start_sign_in();
    // Starting the flow keeps the held token but drops the loaded plan at once, and the first
    // notification already shows Signing in with Signed out status.
    EXPECT_EQ(store().session_token, std::string(kHeldToken)) << "kept while the flow runs";
    EXPECT_EQ(store().account_status, AccountStatusState(state::status::SignedOut{})) << "the old plan is gone";
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications[0].auth_state, "Signing in");
    EXPECT_EQ(notifications[0].account_status, "Signed out");
    if (c.script == Script::CancelFlagSet) {
      // Waiting for the URL event makes the flag land while the worker waits for the callback, not
      // before it has started.
      ASSERT_TRUE(wait_for_event(kUrlOpened));
      (*store().handoff_cancel)->store(true);
    }
    ASSERT_TRUE(wait_for_event(c.event));
    // end_flows waits until every worker that logged a start has logged its end, so no worker
    // outlives the case.
    end_flows();
    ASSERT_TRUE(settle());

    const auto event = events_named(c.event).at(0);
    EXPECT_EQ(event.field("flow_id"), "1");
    if (c.failed) {
      // For failures the error field must start with the scripted prefix, and the same text
      // appears in both the user event and the SignInFailed state.
      const std::string text = event.field("error").value_or("");
      EXPECT_EQ(text.rfind(c.text_prefix, 0), 0u) << text;
      EXPECT_EQ(event.field("user_event"), "Quillset sign-in failed: " + text);
      EXPECT_EQ(store().auth_state, AuthState(state::auth::SignInFailed{text}));
    } else {
      EXPECT_EQ(event.field("user_event"), "Quillset sign-in was cancelled.");
      EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedOut{}));
    }
    EXPECT_EQ(store().account_status, AccountStatusState(state::status::SignedOut{}));
    EXPECT_FALSE(store().session_token);
    EXPECT_FALSE(store().active_flow_id);
    EXPECT_FALSE(store().handoff_cancel);
    EXPECT_FALSE(store().handoff_task);
    EXPECT_FALSE(store().session_task);
    EXPECT_FALSE(store().status_task);
    // After a failure no status fetch may start, so the fetch task is empty and no fetch-started
    // event exists.
    EXPECT_EQ(count(kFetchStarted), 0u) << "a failure never starts the fetch";
    // A failing write returns before reaching the memory store, and the other scripts never write,
    // so the value put before the case survives.
    EXPECT_EQ(keyring().peek(kService), "keyring-before-3c1d");
    EXPECT_EQ(notifications.back().auth_state, c.failed ? "Sign-in failed" : "Signed out");
    // Each case's events are shape-checked, scanned for secrets and cleared here, so the next case
    // starts with an empty log.
    check_and_clear_events();
  }
}

// The test plays the worker: the receiver gets a channel whose sending end
// the test drops without a last message.
TEST_F(SignInTest, AWorkerThatEndsWithoutItsResult) {
  struct Case {
    const char* name;
    std::uint64_t active_flow_id;  // the receiver's flow is 5
    bool applied;
  };
  // The receiver always runs as flow 5; an active id of 5 makes its disconnect apply, while 6
  // makes it stale.
  const Case cases[] = {{"its flow is active", 5, true}, {"its flow was replaced", 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_store();
    // The cancel flag is shared with the store so the test can see whether the disconnect set it
    // or only released it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    update([](AccountStore& s, quillset::gui::Context<AccountStore>&) { s.session_token = std::string(kHeldToken); });
    // play_flow installs a receiver task for flow 5 and returns the channel's sending end, so the
    // test alone decides what, if anything, is sent.
    auto sender = play_flow(5, c.active_flow_id, flag);
    secret(std::string(kHeldToken));
    notifications.clear();
    // Dropping the sender closes the channel with no message, which the receiver sees as its
    // worker disconnecting.
    sender.reset();
    app.run_pending();  // the receiver's first step, which starts its receive
    ASSERT_TRUE(settle());

    if (c.applied) {
      const auto events = events_named(kDisconnected);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_TRUE(has_fields(events[0], {{"flow_id", "5"}, {"user_event", "Quillset sign-in worker disconnected."}}));
      EXPECT_EQ(store().auth_state, AuthState(state::auth::SignInFailed{"Auth handoff worker disconnected."}));
      EXPECT_FALSE(store().session_token);
      EXPECT_FALSE(store().active_flow_id);
      EXPECT_FALSE(store().handoff_cancel);
      EXPECT_FALSE(store().handoff_task);
      EXPECT_FALSE(flag->load()) << "released, not set";
      // Only the single state change to Sign-in failed is notified.
      EXPECT_EQ(notifications.size(), 1u);
    } else {
      // A stale disconnect changes nothing and logs nothing from the store, not even a stale debug
      // event, so state, token and flag stay as set up.
      EXPECT_TRUE(store_events().empty());
      EXPECT_TRUE(notifications.empty());
      EXPECT_EQ(store().auth_state, AuthState(state::auth::SigningIn{}));
      EXPECT_EQ(store().session_token, std::string(kHeldToken));
      EXPECT_TRUE(store().handoff_cancel);
    }
    check_and_clear_events();
  }
}

TEST_F(SignInTest, SignInStartedWhileAValidationRunsCancelsTheValidation) {
  keyring().put(kService, "saved-token-40c2");
  secret("saved-token-40c2");
  make_store();
  // Holding the session GET keeps the validation in flight, and holding the browser keeps the
  // sign-in waiting, so the two overlap.
  website.hold(kGetSessionPath);
  browser.set_mode(Browser::Mode::Hold);
  start_validation(SessionValidationReason::Startup);
  // Waiting until the website has seen the GET proves the validation really started before the
  // sign-in does.
  ASSERT_TRUE(wait_for([&] { return website.count(kGetSessionPath) == 1; }));
  start_sign_in();
  // Starting sign-in drops the validation's task and clears its check id, which is how its result
  // is kept away from the store.
  EXPECT_FALSE(store().session_task);
  EXPECT_FALSE(store().active_check_id);
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SigningIn{}));
  // Releasing the held GET lets the request finish; with its task gone, its answer must not change
  // the store.
  website.release(kGetSessionPath);
  ASSERT_TRUE(wait_for([&] { return browser.urls().size() == 1; }));
  // In Hold mode the test follows the first opened URL itself to complete the sign-in.
  browser.follow(0);
  ASSERT_TRUE(wait_for_event(kFetchLoaded));
  ASSERT_TRUE(settle());

  EXPECT_EQ(count(kValidationStarted), 1u);
  EXPECT_EQ(count(kValidationFinished), 0u) << "the validation's result never reached the store";
  // Not even a stale-result event is logged, because the dropped task never delivered its result.
  EXPECT_EQ(count("Ignoring stale saved-session validation result"), 0u);
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedIn{kUser}));
  EXPECT_EQ(store().session_token, fresh_tokens.issued().at(0));
}

// Both calls run in one update, so the validation clears the flow before the worker can report
// anything back.
TEST_F(SignInTest, ValidationStartedWhileASignInRunsMakesTheFlowStale) {
  make_store();
  update([](AccountStore& s, quillset::gui::Context<AccountStore>& cx) {
    s.start_sign_in(cx);
    s.start_saved_session_validation(SessionValidationReason::Retry, cx);
  });
  // The validation clears the flow id and cancel flag but leaves the receiver task in place.
  EXPECT_FALSE(store().active_flow_id);
  EXPECT_FALSE(store().handoff_cancel);
  EXPECT_TRUE(store().handoff_task) << "the receiver keeps running";
  ASSERT_TRUE(wait_for_event(kStaleResult));
  end_flows();
  ASSERT_TRUE(settle());

  EXPECT_TRUE(browser.urls().empty()) << "the late URL is not opened";
  const auto stale_url = events_named(kStaleUrl);
  ASSERT_EQ(stale_url.size(), 1u);
  // The stale events show the flow as 1 and the active flow as None, the debug form of an empty
  // id.
  EXPECT_TRUE(has_fields(stale_url[0], {{"flow_id", "1"}, {"active_flow_id", "None"}}));
  const auto stale_result = events_named(kStaleResult);
  ASSERT_EQ(stale_result.size(), 1u);
  EXPECT_TRUE(has_fields(stale_result[0], {{"flow_id", "1"}, {"active_flow_id", "None"}}));
  // The worker itself ends with a cancellation error, yet the store logs no cancelled event since
  // the result arrives for a flow that is no longer active.
  EXPECT_EQ(any_named("Auth handoff worker failed").at(0).field("error"), "Sign-in was cancelled");
  EXPECT_EQ(count(kCancelled), 0u);
  EXPECT_EQ(count(kUrlOpened), 0u);
  // The validation's outcome stands.
  EXPECT_EQ(count(kValidationFinished), 1u);
  // With no saved token, the validation's outcome is Signed out, and the stale sign-in does not
  // override it.
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedOut{}));
  EXPECT_TRUE(store().handoff_task) << "kept after a stale result until the next sign-in";
}

TEST_F(SignInTest, NewSignInWhileAFlowRunsReplacesIt) {
  make_store();
  browser.set_mode(Browser::Mode::Hold);
  start_sign_in();
  ASSERT_TRUE(wait_for([&] { return browser.urls().size() == 1; }));
  // The first flow's flag is copied before the second start replaces it in the store, so the test
  // can still read it afterwards.
  const auth_handoff::CancelFlag first_flag = *store().handoff_cancel;
  start_sign_in();
  // Starting again sets the old flow's flag and moves the active id to 2.
  EXPECT_TRUE(first_flag->load());
  EXPECT_EQ(store().active_flow_id, 2u);
  ASSERT_TRUE(wait_for([&] { return browser.urls().size() == 2; }));
  // The first worker ends on its flag; its receiver was cancelled with it.
  ASSERT_TRUE(wait_for([&] { return any_count("Auth handoff worker failed") == 1; }));
  // Index 1 is the second flow's URL; following it completes flow 2 while flow 1's worker has
  // already ended.
  browser.follow(1);
  ASSERT_TRUE(wait_for_event(kFetchLoaded));
  ASSERT_TRUE(settle());

  const auto started = events_named(kSignInStarted);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].field("flow_id"), "2");
  Names flows;
  for (const auto& event : store_events()) {
    if (auto flow = event.field("flow_id")) flows.push_back(event.message + " " + *flow);
  }
  // Flow 1 gets only its start and URL events; since its receiver was cancelled, no stale or
  // cancelled events follow for it.
  EXPECT_EQ(flows, (Names{std::string(kSignInStarted) + " 1", std::string(kUrlOpened) + " 1",
                          std::string(kSignInStarted) + " 2", std::string(kUrlOpened) + " 2",
                          std::string(kStoring) + " 2", std::string(kStored) + " 2"}));
  EXPECT_EQ(count(kUrlOpened), 2u);
  EXPECT_EQ(count(kStaleUrl) + count(kStaleResult) + count(kCancelled), 0u);
  EXPECT_EQ(events_named(kStored).at(0).field("flow_id"), "2");
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedIn{kUser}));
}

TEST_F(SignInTest, NewSignInWhileTheKeyringWriteIsPending) {
  make_store();
  // A closed gate blocks set_password after it has counted the write, so the first flow is held
  // mid-store.
  keyring().write_gate().close();
  start_sign_in();
  ASSERT_TRUE(wait_for([&] { return keyring().writes_started() == 1; }));
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SigningIn{}));
  EXPECT_EQ(store().active_flow_id, 1u) << "active until the keyring write is applied";
  // The second flow must wait for the test, so its URL is held until the first flow's write is
  // released.
  browser.set_mode(Browser::Mode::Hold);
  start_sign_in();
  ASSERT_TRUE(wait_for([&] { return browser.urls().size() == 2; }));
  keyring().write_gate().open();
  const std::string first = fresh_tokens.issued().at(0);
  // The first token still reaches the keyring even though its flow was replaced.
  ASSERT_TRUE(wait_for([&] { return keyring().peek(kService) == first; })) << "the write still completes";
  // Following the second URL stores the second token, which overwrites the first in both the store
  // and the keyring.
  browser.follow(1);
  ASSERT_TRUE(wait_for_event(kFetchLoaded));
  ASSERT_TRUE(settle());

  EXPECT_EQ(count(kStaleStore), 1u) << "the first flow's write keeps its task; its result comes back stale";
  const auto stored = events_named(kStored);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].field("flow_id"), "2");
  const std::string second = fresh_tokens.issued().at(1);
  EXPECT_EQ(store().session_token, second);
  EXPECT_EQ(keyring().peek(kService), second);
}

}  // namespace
}  // namespace quillset_desktop::account::store::testing
