// The waitlist store against a real website on 127.0.0.1 (the scripted fake). The
// account store is the real entity; the tests move its authentication state
// and token by hand inside an update and notify, the way its own operations
// end, so that only the waitlist store's behaviour is under test.
#include "platform_waitlist/store.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "account/store.h"
#include "account_by_hand.h"
#include "fake_website.h"
#include "lib/init_app.h"
#include "offline_app_stores.h"
#include "quillset/base/testing/closed_port.h"
#include "quillset/gui/testing/headless_app.h"
#include "quillset/logging/testing/captured_events.h"

namespace quillset_desktop::platform_waitlist {
namespace {

namespace gui = quillset::gui;
using account::store::AccountStore;
using quillset::logging::Level;
using quillset::logging::testing::CapturedEvent;
using quillset::logging::testing::CapturedEvents;

constexpr std::string_view kToken = " tok-51c0ffee";  // distinctive; the leading blank must be kept
// The exact body the store posts, compared byte for byte, newline and two-space indent included;
// its platform string is also what the log's target field shows.
constexpr std::string_view kBody = "{\n  \"platform\": \"x86_64-unknown-linux-gnu\"\n}";
// Two users with different ids; a change of id makes the store start a new join, while a change to
// the other user fields does not.
const account::state::AccountUser kAda{"user-ada", "Ada Lovelace", "ada@example.com"};
const account::state::AccountUser kGrace{"user-grace", "Grace Hopper", "grace@example.com"};

// Each test gets one headless app, one fake website and one event capture. Stores are built per
// case by create_stores, so table tests can rebuild them with another base URL while the website's
// request count keeps running. captured is declared first, so it is destroyed last, after the
// stores and the app whose events it records.
class WaitlistStoreTest : public ::testing::Test {
 protected:
  // The default answer is 204, the one status that ends in Joined, so tests that never call
  // answer() see joins succeed.
  WaitlistStoreTest() { answer({204, ""}); }

  void answer(testing::WebAnswer answer) { website.answer("POST", kWaitlistPath, std::move(answer)); }
  // While held, the website leaves requests on the waitlist path unanswered until release(), which
  // lets tests observe the Joining state.
  void hold() { website.hold(kWaitlistPath); }
  void release() { website.release(kWaitlistPath); }
  // Counts requests received on the waitlist path, held ones included, across every store the test
  // has created.
  std::size_t joins() { return website.count(kWaitlistPath); }

  // The stores as the application wires them, with the website at `web_url`.
  void create_stores(std::string web_url) {
    auto& cx = app.cx();
    stores.emplace(testing::create_offline_app_stores(std::move(web_url), cx));
    // notifications counts each notify of the waitlist store; tests compare it before and after a
    // step to prove that the step changed nothing.
    cx.observe(stores->waitlist, [this](const auto&, gui::AppContext&) { ++notifications; }).detach();
    // Wiring tries a first join at once; with no session yet, that pass leaves the state as it is
    // and sends no notification.
    follow_account_with_waitlist(*stores, cx);
  }

  void set_account(account::state::AuthState auth_state, std::optional<std::string> token) {
    testing::set_account(app.cx(), stores->account, std::move(auth_state), std::move(token));
    // The account update only notifies; run_pending lets the waitlist react before the caller
    // reads its state.
    app.run_pending();
  }
  void sign_in(const account::state::AccountUser& user) {
    set_account(account::state::auth::SignedIn{user}, std::string(kToken));
  }

  const PlatformWaitlistStore& store() { return stores->waitlist.read(app.cx()); }
  const PlatformWaitlistState& state() { return store().state; }

  bool wait_for_state(const PlatformWaitlistState& expected) {
    return app.run_until([&] { return state() == expected; });
  }

  std::vector<CapturedEvent> events() { return captured.with_target(kLogTarget); }

  CapturedEvents captured;
  gui::testing::HeadlessApp app;
  testing::FakeWebsite website;
  std::optional<AppStores> stores;
  int notifications = 0;
};

// display() is the text the failure event logs as error, and user_message() is the text Failed
// carries, as EveryAnswerEndsInItsState shows for each status. The unavailable and
// unexpected-status kinds share one generic message.
TEST(PlatformWaitlistJoinError, TextsOfEveryKind) {
  struct Case {
    PlatformWaitlistJoinError error;
    std::string display;
    std::string_view message;
  };
  constexpr std::string_view kGeneric = "Could not join the waitlist. Check your connection and try again.";
  const Case cases[] = {
      {PlatformWaitlistJoinError::session_expired(), "desktop session expired",
       "Your sign-in expired. Sign in again to join the waitlist."},
      {PlatformWaitlistJoinError::email_verification_required(), "email verification required",
       "Verify your email, then try joining the waitlist again."},
      {PlatformWaitlistJoinError::rejected(), "waitlist request rejected by the server",
       "This Quillset build could not join the waitlist."},
      {PlatformWaitlistJoinError::waitlist_unavailable("connection refused"), "waitlist unavailable: connection refused",
       kGeneric},
      {PlatformWaitlistJoinError::unexpected_status(202), "unexpected waitlist response status 202", kGeneric},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.user_message(), c.message);
  }
}

TEST(PlatformWaitlistUrl, RemovesEveryTrailingSlashAndNothingElse) {
  struct Case {
    std::string_view base;
    std::string_view url;
  };
  // Only trailing slashes are removed: a blank after the last slash keeps that slash, and an empty
  // base leaves the bare path.
  const Case cases[] = {
      {"https://quillset.com", "https://quillset.com/api/desktop/waitlist"},
      {"https://quillset.com/", "https://quillset.com/api/desktop/waitlist"},
      {"https://quillset.com//", "https://quillset.com/api/desktop/waitlist"},
      {"https://quillset.com/base/ ", "https://quillset.com/base/ /api/desktop/waitlist"},
      {"", "/api/desktop/waitlist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(platform_waitlist_url(c.base), c.url);
  }
  // The body does not depend on the base URL.
  EXPECT_EQ(platform_waitlist_request_body(), kBody);
}

TEST_F(WaitlistStoreTest, EveryAnswerEndsInItsState) {
  constexpr std::string_view kGeneric = "Could not join the waitlist. Check your connection and try again.";
  struct Case {
    std::string name;
    testing::WebAnswer answer;
    bool refused = false;  // nobody listens at the website's port
    PlatformWaitlistState expected;
    std::optional<std::string> error;  // the failure event's `error`, or its beginning with `error_prefix`
    bool error_prefix = false;
  };
  // Only 204 joins; 200 is an unexpected status, and 404, 500 and a refused connection all count
  // as unavailable. The fourth Failed field is true only for 401.
  const Case cases[] = {
      {"204 joins", {204, ""}, false, waitlist::Joined{kAda.id, kAda.email}, std::nullopt},
      {"200 with a body", {200, R"({"joined":true})"}, false,
       waitlist::Failed{kAda.id, kAda.email, std::string(kGeneric), false}, "unexpected waitlist response status 200"},
      {"400", {400, ""}, false,
       waitlist::Failed{kAda.id, kAda.email, "This Quillset build could not join the waitlist.", false},
       "waitlist request rejected by the server"},
      {"401", {401, ""}, false,
       waitlist::Failed{kAda.id, kAda.email, "Your sign-in expired. Sign in again to join the waitlist.", true},
       "desktop session expired"},
      {"403", {403, ""}, false,
       waitlist::Failed{kAda.id, kAda.email, "Verify your email, then try joining the waitlist again.", false},
       "email verification required"},
      {"404", {404, ""}, false, waitlist::Failed{kAda.id, kAda.email, std::string(kGeneric), false},
       "waitlist unavailable: ", true},
      {"500", {500, "oops"}, false, waitlist::Failed{kAda.id, kAda.email, std::string(kGeneric), false},
       "waitlist unavailable: ", true},
      {"connection refused", {}, true, waitlist::Failed{kAda.id, kAda.email, std::string(kGeneric), false},
       "waitlist unavailable: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured.clear();
    // The refused case points at a loopback port with no listener, so the request fails before any
    // HTTP exchange.
    const std::string url =
        c.refused ? "http://127.0.0.1:" + std::to_string(quillset::testing::closed_loopback_port()) : website.url();
    answer(c.answer);
    // Fresh stores per case restart the request ids, which is why every case expects request_id 1.
    create_stores(url);
    sign_in(kAda);
    ASSERT_TRUE(wait_for_state(c.expected));

    const auto all = captured.with_target(kLogTarget);
    // Exactly two events per join: the start and one outcome, with no retry in between.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].message, "Started platform waitlist join");
    EXPECT_EQ(all[0].level, Level::Info);
    EXPECT_EQ(all[0].field_names(),
              (std::vector<std::string>{"operation", "request_id", "target", "web_origin", "outcome"}));
    EXPECT_EQ(all[0].field("operation"), "platform_waitlist_join");
    EXPECT_EQ(all[0].field("request_id"), "1");
    EXPECT_EQ(all[0].field("target"), "x86_64-unknown-linux-gnu");
    // web_origin is the base URL as given, not the request URL.
    EXPECT_EQ(all[0].field("web_origin"), url);
    EXPECT_EQ(all[0].field("outcome"), "started");
    if (!c.error) {
      EXPECT_EQ(all[1].message, "Joined platform waitlist");
      EXPECT_EQ(all[1].level, Level::Info);
      EXPECT_EQ(all[1].field_names(), (std::vector<std::string>{"operation", "request_id", "target", "outcome"}));
      EXPECT_EQ(all[1].field("outcome"), "joined");
    } else {
      EXPECT_EQ(all[1].message, "Platform waitlist join failed");
      EXPECT_EQ(all[1].level, Level::Warn);
      EXPECT_EQ(all[1].field_names(),
                (std::vector<std::string>{"operation", "request_id", "target", "outcome", "error"}));
      EXPECT_EQ(all[1].field("outcome"), "failed");
      const std::string error = all[1].field("error").value_or("");
      // For the unavailable kinds the error carries a detail after the prefix, so only its
      // beginning is fixed and something must follow it.
      if (c.error_prefix) {
        EXPECT_EQ(error.rfind(*c.error, 0), 0u) << error;
        EXPECT_GT(error.size(), c.error->size());
      } else {
        EXPECT_EQ(error, *c.error);
      }
    }
    EXPECT_EQ(all[1].field("request_id"), "1");
    EXPECT_EQ(all[1].field("target"), "x86_64-unknown-linux-gnu");
    // Every captured event is searched, not only this target's. The token is looked for without
    // its leading blank, so a trimmed copy is caught too.
    for (const auto& event : captured.all()) {
      for (const auto& field : event.fields) {
        EXPECT_EQ(field.text.find("tok-51c0ffee"), std::string::npos) << event.message << ": " << field.name;
      }
    }
    // After the outcome the store keeps neither a request id nor a task.
    EXPECT_FALSE(store().active_request_id);
    EXPECT_FALSE(store().join_task);
  }
}

TEST_F(WaitlistStoreTest, SendsExactlyTheJoinRequest) {
  // The website and its request list persist across iterations, so counts are taken relative to
  // before.
  for (const std::string suffix : {"", "/", "//"}) {
    SCOPED_TRACE("base URL ending in \"" + suffix + "\"");
    captured.clear();
    const std::size_t before = joins();
    create_stores(website.url() + suffix);
    sign_in(kAda);
    ASSERT_TRUE(wait_for_state(waitlist::Joined{kAda.id, kAda.email}));

    const auto seen = website.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& request = seen.back();
    EXPECT_EQ(request.method, "POST");
    // All three suffixes reach the same path, since the trailing slashes of the base are removed.
    EXPECT_EQ(request.path, "/api/desktop/waitlist");
    EXPECT_EQ(request.body, kBody);
    EXPECT_EQ(request.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(request.authorization, "Bearer " + std::string(kToken));
    // The log shows the base URL as the server endpoint store holds it.
    const auto started = captured.with_message("Started platform waitlist join");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].field("web_origin"), website.url() + suffix);
  }
}

TEST_F(WaitlistStoreTest, RepeatedNotificationsForTheSameUserSendNothingNew) {
  create_stores(website.url());
  EXPECT_EQ(notifications, 0) << "the first join start, before any session, changes nothing";
  hold();
  sign_in(kAda);
  ASSERT_TRUE(app.run_until([&] { return joins() == 1; }));
  // While the website holds the answer, the state stays Joining.
  EXPECT_EQ(state(), (PlatformWaitlistState{waitlist::Joining{kAda.id, kAda.email}}));
  const int after_start = notifications;
  EXPECT_EQ(after_start, 1);

  // The account store notifies again (its status loads) while Joining, with
  // a changed e-mail: only the id counts.
  set_account(account::state::auth::SignedIn{{kAda.id, kAda.name, "other@example.com"}}, std::string(kToken));
  EXPECT_EQ(notifications, after_start);
  release();
  ASSERT_TRUE(wait_for_state(waitlist::Joined{kAda.id, kAda.email}));
  const int after_join = notifications;

  // The same user again after Joined: no request, no event, no notification.
  sign_in(kAda);
  sign_in(kAda);
  app.run_pending();
  EXPECT_EQ(notifications, after_join);
  EXPECT_EQ(joins(), 1u);
  EXPECT_EQ(events().size(), 2u);
  // Request ids start at 1, so one join leaves the next id at 2.
  EXPECT_EQ(store().next_request_id, 2u);
}

TEST_F(WaitlistStoreTest, AFailedJoinIsNotRepeatedByItself) {
  answer({500, ""});
  create_stores(website.url());
  sign_in(kAda);
  ASSERT_TRUE(app.run_until([&] { return std::holds_alternative<waitlist::Failed>(state()); }));
  const int after_failure = notifications;
  // The website would now accept, so any repeated request would show up as a second join and a
  // Joined state.
  answer({204, ""});
  sign_in(kAda);
  // A second, explicit update of the same signed-in account gets the same treatment.
  set_account(account::state::auth::SignedIn{kAda}, std::string(kToken));
  app.run_pending();
  EXPECT_TRUE(std::holds_alternative<waitlist::Failed>(state()));
  EXPECT_EQ(notifications, after_failure);
  EXPECT_EQ(joins(), 1u);
}

TEST_F(WaitlistStoreTest, ANewUserCancelsTheRunningJoinAndStartsTheNextRequest) {
  create_stores(website.url());
  hold();
  sign_in(kAda);
  ASSERT_TRUE(app.run_until([&] { return joins() == 1; }));

  // The switch is already visible when set_account returns: the state is Joining for the new user
  // and the active id is 2.
  sign_in(kGrace);
  EXPECT_EQ(state(), (PlatformWaitlistState{waitlist::Joining{kGrace.id, kGrace.email}}));
  EXPECT_EQ(store().active_request_id, 2u);
  ASSERT_TRUE(app.run_until([&] { return joins() == 2; }));
  // release() frees both held requests; only the answer for request 2 is applied, so there are
  // three events and no Joined for request 1.
  release();
  ASSERT_TRUE(wait_for_state(waitlist::Joined{kGrace.id, kGrace.email}));

  const auto all = events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].field("request_id"), "1");
  EXPECT_EQ(all[1].message, "Started platform waitlist join");
  EXPECT_EQ(all[1].field("request_id"), "2");
  EXPECT_EQ(all[2].message, "Joined platform waitlist");
  EXPECT_EQ(all[2].field("request_id"), "2");

  // After Joined, yet another user starts a join of their own.
  sign_in(kAda);
  ASSERT_TRUE(wait_for_state(waitlist::Joined{kAda.id, kAda.email}));
  EXPECT_EQ(events().back().field("request_id"), "3");
}

TEST_F(WaitlistStoreTest, LeavingSignedInResetsAtOnceAndDropsTheLateAnswer) {
  struct Case {
    std::string name;
    account::state::AuthState auth_state;
    std::optional<std::string> token;
  };
  // The store needs SignedIn together with a token; each case removes one of the two.
  const Case cases[] = {
      {"validation re-run, token kept", account::state::auth::Checking{}, std::string(kToken)},
      {"sign-in restarted", account::state::auth::SigningIn{}, std::nullopt},
      {"token lost while signed in", account::state::auth::SignedIn{kAda}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured.clear();
    create_stores(website.url());
    hold();
    // The website count keeps running across cases, so the wait is relative to it.
    const std::size_t sent = joins();
    sign_in(kAda);
    ASSERT_TRUE(app.run_until([&] { return joins() == sent + 1; }));
    const int before = notifications;

    set_account(c.auth_state, c.token);
    // The reset is already visible after set_account, while the first request is still held.
    EXPECT_EQ(state(), (PlatformWaitlistState{waitlist::Idle{}}));
    EXPECT_FALSE(store().active_request_id);
    EXPECT_FALSE(store().join_task);
    // Cancelling sends exactly one notification.
    EXPECT_EQ(notifications, before + 1);

    // Not signed in and already Idle: nothing at all.
    set_account(c.auth_state, c.token);
    EXPECT_EQ(notifications, before + 1);

    // The late answer of the first join arrives and is not applied; signing
    // in again takes the next request id, whose answer is.
    release();
    sign_in(kAda);
    ASSERT_TRUE(wait_for_state(waitlist::Joined{kAda.id, kAda.email}));
    // captured is cleared per case and the stores are rebuilt, so two starts (ids 1 and 2) and one
    // join with id 2 show that the first answer was dropped.
    const auto started = captured.with_message("Started platform waitlist join");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].field("request_id"), "2");
    const auto joined = captured.with_message("Joined platform waitlist");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].field("request_id"), "2");
  }
}

TEST_F(WaitlistStoreTest, TheRequestIdCounterSaturates) {
  create_stores(website.url());
  stores->waitlist.update(app.cx(), [](PlatformWaitlistStore& store, auto&) {
    store.next_request_id = std::numeric_limits<std::uint64_t>::max();
  });
  hold();
  sign_in(kAda);
  // The counter saturates: the request takes the maximum id, and next_request_id stays there
  // instead of wrapping to 0.
  EXPECT_EQ(store().active_request_id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(store().next_request_id, std::numeric_limits<std::uint64_t>::max());
  release();
  ASSERT_TRUE(wait_for_state(waitlist::Joined{kAda.id, kAda.email}));
  // The log field prints the full unsigned 64-bit maximum in decimal.
  EXPECT_EQ(events().back().field("request_id"), "18446744073709551615");
}

}  // namespace
}  // namespace quillset_desktop::platform_waitlist
