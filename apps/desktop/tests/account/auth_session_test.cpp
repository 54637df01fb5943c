// The saved session against real peers: the scripted website on 127.0.0.1
// (a raw one where the request head must be seen byte for byte) and, for the
// desktop keyring, a gnome-keyring-daemon on a private session bus (with the
// desktop's keyring prompter on a private X display where the user must
// unlock it). The default credential store is process-wide; CTest runs each
// case in a process of its own, so every case starts with no store installed.
#include "account/auth_session.h"
#include "account/session_token_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_website.h"
#include "quillset/base/testing/temp_dir.h"
#include "quillset/gui/testing/xvfb_display.h"
#include "quillset/http/testing/raw_server.h"
#include "quillset/keyring/default_store.h"
#include "quillset/keyring/testing/keyring_prompter.h"
#include "quillset/keyring/testing/secret_service_daemon.h"
#include "quillset/logging/testing/captured_events.h"
#include "quillset/logging/testing/event_fields.h"

namespace quillset_desktop::account::auth_session {
namespace {

using quillset::http::testing::RawServer;
using quillset::keyring::testing::SecretServiceDaemon;
using saved_session::NoSession;
using saved_session::SavedSessionCheck;
using saved_session::SessionUser;
using saved_session::Unavailable;
using saved_session::Valid;
using session_token_store::clear_saved_session;
using session_token_store::open_session_token_entry;
using session_token_store::store_session_token;
using quillset::logging::Level;
using quillset::logging::testing::CapturedEvent;
using quillset::logging::testing::CapturedEvents;
using quillset::logging::testing::has_fields;
using quillset_desktop::testing::FakeWebsite;
using quillset_desktop::testing::WebAnswer;

constexpr std::string_view kToken = "tok-3f9a1c";  // distinctive, to look for leaks into events
// The same user in two record types: kUser is what validation returns, and kExchangeUser is what
// store_session_token takes.
const SessionUser kUser{"user-1", "Ada Lovelace", "ada@example.com"};
const auth_handoff::ExchangeUser kExchangeUser{"user-1", "Ada Lovelace", "ada@example.com"};
// The get-session answer that validates: a user with all three fields.
constexpr std::string_view kUserBody = R"({"user":{"id":"user-1","name":"Ada Lovelace","email":"ada@example.com"}})";
// kUserBody wrapped as a 200 answer of the fake website.
const WebAnswer kSignedIn{200, std::string(kUserBody)};

// The website's answer to the get-session request, the one request the
// program makes of it.
void answer_session(FakeWebsite& website, WebAnswer answer) { website.answer("GET", kGetSessionPath, std::move(answer)); }

// The get-session answer with the user, for a RawServer: it keeps the request
// head byte for byte, where an HTTP library would trim the blank after
// "Bearer" of an empty token.
std::string raw_signed_in() {
  // Content-Length is the body's byte size and the connection closes after it, so the client reads
  // exactly this answer.
  const std::string body(kUserBody);
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Keeps only the messages of the session log target, in the order they were emitted, and drops
// events of other targets.
std::vector<std::string> messages(const CapturedEvents& events) {
  std::vector<std::string> out;
  for (const auto& event : events.with_target(kLogTarget)) {
    out.push_back(event.message);
  }
  return out;
}

std::vector<CapturedEvent> session_events(const CapturedEvents& events) { return events.with_target(kLogTarget); }

// Searches every captured event, not only the session target, in its message and in each of its
// fields.
void expect_token_never_logged(const CapturedEvents& events, std::string_view token) {
  for (const auto& event : events.all()) {
    EXPECT_EQ(event.message.find(token), std::string::npos) << event.message;
    for (const auto& field : event.fields) {
      EXPECT_EQ(field.text.find(token), std::string::npos) << event.message << " / " << field.name;
    }
  }
}

// An in-memory keyring under the service quillset-test with no seed token, so loads go to the
// store.
MockKeyring mock_config() { return MockKeyring{"quillset-test", std::nullopt}; }

// Writes the token straight into the store entry, without store_session_token and its events. A
// failed ASSERT ends this helper and fails the test.
void put_token(const SessionStoreConfig& config, std::string_view token) {
  auto entry = open_session_token_entry(config);
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE(entry->set_password(token));
}

// True only when the entry opens and a password reads back. A missing entry and a failed open both
// count as not stored.
bool token_stored(const SessionStoreConfig& config) {
  auto entry = open_session_token_entry(config);
  return entry && entry->get_password().has_value();
}

// The events of a delete that found the entry and removed it, in order.
const std::vector<std::string> kClearEvents = {
    "Keyring session token delete started",          "Keyring session token entry opened",
    "Keyring session token delete credential started", "Keyring session token deleted",
    "Cleared saved Quillset session"};

// The check's own message followed by the clear sequence, for answers that remove the token.
std::vector<std::string> then_cleared(std::string first) {
  std::vector<std::string> out{std::move(first)};
  out.insert(out.end(), kClearEvents.begin(), kClearEvents.end());
  return out;
}

// ---- reading the get-session answer ----

TEST(ValidateSavedSession, AnswersOfTheWebsite) {
  // Valid keeps the token and returns the user. NoSession means the website disowned the session,
  // and the token is deleted. Unreachable and Unverified both keep the token and differ only in
  // their message.
  enum class Outcome { Valid, NoSession, Unreachable, Unverified };
  struct Case {
    const char* name;
    WebAnswer answer;
    Outcome outcome;
    std::vector<std::string> events;
    std::string error_part = {};  // part of the `error` field of the first event
    // Defaults to kUser, the user that every Valid case returns.
    std::optional<SessionUser> user = kUser;
  };
  const std::string malformed = "Saved Quillset session response was malformed";
  // The pad alone is 16 bytes over 10 MiB. The body therefore exceeds the size limit and reads as
  // malformed, even though its user is null.
  const std::string huge = R"({"user":null,"pad":")" + std::string(10 * 1024 * 1024 + 16, 'a') + R"("})";
  // Extra keys are skipped at any depth, positional arrays stand for objects, and the content type
  // is not checked. A JSON null reply reads as an invalid session and a missing or null user as no
  // user; a 3xx also counts as no session. Wrong types, duplicate keys, wrong array lengths, an
  // empty 204, trailing text or an oversized body are malformed. 4xx and 5xx statuses count as
  // unreachable.
  const std::vector<Case> cases = {
      {"user", {200, std::string(kUserBody)}, Outcome::Valid, {"Saved Quillset session validated"}},
      {"extra keys anywhere",
       {200, R"({"session":{"expires":1},"user":{"x":[1,{"y":null}],"id":"user-1","name":"Ada Lovelace",)"
             R"("email":"ada@example.com","image":null}})"},
       Outcome::Valid,
       {"Saved Quillset session validated"}},
      {"positional reply and user", {200, R"([["user-1","Ada Lovelace","ada@example.com"]])"}, Outcome::Valid,
       {"Saved Quillset session validated"}},
      {"positional reply, user object", {200, R"([{"id":"user-1","name":"Ada Lovelace","email":"ada@example.com"}])"},
       Outcome::Valid, {"Saved Quillset session validated"}},
      {"other content type", {200, std::string(kUserBody), "text/html"}, Outcome::Valid,
       {"Saved Quillset session validated"}},
      {"JSON null", {200, " \n null \t"}, Outcome::NoSession, then_cleared("Saved Quillset session is invalid")},
      {"empty object", {200, "{}"}, Outcome::NoSession,
       then_cleared("Saved Quillset session response did not include a user")},
      {"user null", {200, R"({"user":null})"}, Outcome::NoSession,
       then_cleared("Saved Quillset session response did not include a user")},
      {"positional null user", {200, "[null]"}, Outcome::NoSession,
       then_cleared("Saved Quillset session response did not include a user")},
      {"3xx answered", {302, ""}, Outcome::NoSession, then_cleared("Saved Quillset session is invalid")},
      {"missing email", {200, R"({"user":{"id":"user-1","name":"Ada Lovelace"}})"}, Outcome::Unverified, {malformed},
       "missing field `email`"},
      {"id as a number", {200, R"({"user":{"id":7,"name":"Ada Lovelace","email":"ada@example.com"}})"},
       Outcome::Unverified, {malformed}, "invalid type: integer `7`, expected a string"},
      {"name null", {200, R"({"user":{"id":"user-1","name":null,"email":"ada@example.com"}})"}, Outcome::Unverified,
       {malformed}, "invalid type: null, expected a string"},
      {"user twice", {200, R"({"user":null,"user":null})"}, Outcome::Unverified, {malformed}, "duplicate field `user`"},
      {"id twice", {200, R"({"user":{"id":"a","id":"b","name":"n","email":"e"}})"}, Outcome::Unverified, {malformed},
       "duplicate field `id`"},
      {"empty positional reply", {200, "[]"}, Outcome::Unverified, {malformed},
       "invalid length 0, expected struct SessionResponse with 1 element"},
      {"two positional elements", {200, "[null,null]"}, Outcome::Unverified, {malformed},
       "expected struct SessionResponse with 1 element"},
      {"short positional user", {200, R"([["user-1","Ada"]])"}, Outcome::Unverified, {malformed},
       "expected struct SessionUser with 3 elements"},
      {"string at the top", {200, R"("user")"}, Outcome::Unverified, {malformed}, "expected struct SessionResponse"},
      {"user as a string", {200, R"({"user":"user-1"})"}, Outcome::Unverified, {malformed}, "expected struct SessionUser"},
      {"204 without a body", {204, ""}, Outcome::Unverified, {malformed}},
      {"text after the value", {200, std::string(kUserBody) + " trailing"}, Outcome::Unverified, {malformed}},
      {"body over 10 MiB", {200, huge}, Outcome::Unverified, {malformed}},
      {"401", {401, R"({"error":"unauthorized"})"}, Outcome::Unreachable,
       {"Saved Quillset session could not be validated"}, "401"},
      {"500", {500, "oops"}, Outcome::Unreachable, {"Saved Quillset session could not be validated"}, "500"},
  };

  FakeWebsite website;
  const SessionStoreConfig config = mock_config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token is put back every round, because the NoSession cases delete it.
    put_token(config, kToken);
    answer_session(website, c.answer);
    // A fresh capture per case, so messages() sees only the events of this call.
    CapturedEvents events;
    // The token is passed in directly, and the config names the store from which a rejected token
    // is deleted.
    const auto check = validate_saved_session(SessionValidationReason::Retry, std::string(kToken), config, website.url());

    EXPECT_EQ(messages(events), c.events);
    switch (c.outcome) {
      case Outcome::Valid:
        EXPECT_EQ(check, SavedSessionCheck(Valid{std::string(kToken), *c.user}));
        EXPECT_TRUE(token_stored(config));
        break;
      case Outcome::NoSession:
        EXPECT_EQ(check, SavedSessionCheck(NoSession{}));
        EXPECT_FALSE(token_stored(config));
        break;
      case Outcome::Unreachable:
        EXPECT_EQ(check, SavedSessionCheck(Unavailable{"Could not reach Quillset account services", std::string(kToken)}));
        EXPECT_TRUE(token_stored(config));
        break;
      case Outcome::Unverified:
        EXPECT_EQ(check, SavedSessionCheck(Unavailable{"Could not verify the saved Quillset session", std::string(kToken)}));
        EXPECT_TRUE(token_stored(config));
        break;
    }
    const auto logged = session_events(events);
    ASSERT_FALSE(logged.empty());
    // error_part is matched as a substring, since the full reader text also carries line and
    // column.
    if (!c.error_part.empty()) {
      const auto error = logged.front().field("error");
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
    }
    expect_token_never_logged(events, kToken);
  }
}

TEST(ValidateSavedSession, EventFields) {
  FakeWebsite website;
  const SessionStoreConfig config = mock_config();
  struct Case {
    const char* name;
    WebAnswer answer;
    Level level;
    std::vector<std::string> fields;
  };
  // These are the field names of the first event, in order, for each outcome. Success adds
  // user_id, and a non-2xx answer that is not an error, such as 302, adds status. Failures and
  // malformed bodies add error, and null or user-less replies add neither.
  const std::vector<Case> cases = {
      {"validated", {200, std::string(kUserBody)}, Level::Info, {"operation", "reason", "user_id", "elapsed_ms"}},
      {"not validated", {500, ""}, Level::Warn, {"operation", "reason", "error", "elapsed_ms"}},
      {"status outside 2xx", {302, ""}, Level::Warn, {"operation", "reason", "status", "elapsed_ms"}},
      {"null", {200, "null"}, Level::Warn, {"operation", "reason", "elapsed_ms"}},
      {"no user", {200, "{}"}, Level::Warn, {"operation", "reason", "elapsed_ms"}},
      {"malformed", {200, "{"}, Level::Warn, {"operation", "reason", "error", "elapsed_ms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_session(website, c.answer);
    CapturedEvents events;
    (void)validate_saved_session(SessionValidationReason::ServerEndpointChanged, "t", config, website.url());
    const auto logged = session_events(events);
    ASSERT_FALSE(logged.empty());
    const auto& first = logged.front();
    EXPECT_EQ(first.level, c.level);
    EXPECT_EQ(first.field_names(), c.fields);
    EXPECT_TRUE(has_fields(first, {{"operation", "auth_session_validate"}, {"reason", "server-endpoint-changed"}}));
  }
  // Under the Startup reason, the status and user_id fields are checked for their values, not just
  // their names.
  answer_session(website, {302, ""});
  CapturedEvents events;
  (void)validate_saved_session(SessionValidationReason::Startup, "t", config, website.url());
  EXPECT_EQ(session_events(events).front().field("status"), "302");
  answer_session(website, kSignedIn);
  events.clear();
  (void)validate_saved_session(SessionValidationReason::Startup, "t", config, website.url());
  EXPECT_EQ(session_events(events).front().field("user_id"), "user-1");
}

TEST(ValidateSavedSession, RequestCarriesTheTokenToExactlyOnePath) {
  const SessionStoreConfig config = mock_config();
  struct Case {
    const char* name;
    std::string base_suffix;
    std::string token;
  };
  // Trailing slashes on the base never reach the path. The token goes into the header untouched,
  // whether it is empty or has blanks inside and at the ends.
  const std::vector<Case> cases = {
      {"no trailing slash", "", std::string(kToken)},
      {"one trailing slash", "/", std::string(kToken)},
      {"several trailing slashes", "///", std::string(kToken)},
      {"empty token", "", ""},
      {"blanks kept", "/", " a b "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A RawServer, so the head is seen byte for byte, including the blank after Bearer when the
    // token is empty.
    RawServer website(raw_signed_in(), RawServer::Then::Close);
    EXPECT_EQ(
        validate_saved_session(SessionValidationReason::Startup, c.token, config, website.base_url() + c.base_suffix),
        SavedSessionCheck(Valid{c.token, kUser}));
    const std::string head = website.request();
    EXPECT_TRUE(head.starts_with("GET /api/auth/get-session HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nAuthorization: Bearer " + c.token + "\r\n"), std::string::npos) << head;
  }
}

TEST(ValidateSavedSession, UnreachableWebsiteKeepsTheToken) {
  const SessionStoreConfig config = mock_config();
  std::string closed_url;
  {
    // The website goes out of scope at the closing brace, so afterwards its URL points at a port
    // with no server.
    FakeWebsite website;
    closed_url = website.url();
  }
  put_token(config, kToken);
  CapturedEvents events;
  const auto check = validate_saved_session(SessionValidationReason::Startup, std::string(kToken), config, closed_url);
  EXPECT_EQ(check, SavedSessionCheck(Unavailable{"Could not reach Quillset account services", std::string(kToken)}));
  // Only one event is logged: the token is kept and no delete is attempted.
  EXPECT_EQ(messages(events), std::vector<std::string>{"Saved Quillset session could not be validated"});
  EXPECT_TRUE(token_stored(config));

  // A token that cannot be put into a header never reaches the network.
  events.clear();
  // CR LF inside the token would split the header. The token is refused as unreachable, and not
  // even the injected part shows up in the events.
  const auto bad = validate_saved_session(SessionValidationReason::Startup, "a\r\nX-Injected: 1", config, closed_url);
  EXPECT_EQ(std::get<Unavailable>(bad).message, "Could not reach Quillset account services");
  expect_token_never_logged(events, "X-Injected");
}

// What happens after the head of the answer: a 2xx whose body breaks off is
// a reply that could not be read; an error status counts at once, even while
// its body stalls.
TEST(ValidateSavedSession, FailuresAfterTheHead) {
  const SessionStoreConfig config = mock_config();
  struct Case {
    const char* name;
    std::string answer;
    RawServer::Then then;
    std::string message;
  };
  // Content-Length 80, and a chunk size of hex 40 = 64 bytes, promise more than is sent before the
  // close, so such a 2xx cannot be verified. The 401 counts as soon as its head is in, while the
  // server still holds the connection.
  const std::vector<Case> cases = {
      {"closed after the head", "HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n", RawServer::Then::Close,
       "Could not verify the saved Quillset session"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"user\":", RawServer::Then::Close,
       "Could not verify the saved Quillset session"},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{\"user\"", RawServer::Then::Close,
       "Could not verify the saved Quillset session"},
      {"401 whose body stalls", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 80\r\n\r\n", RawServer::Then::Hold,
       "Could not reach Quillset account services"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_token(config, kToken);
    RawServer website(c.answer, c.then);
    CapturedEvents events;
    const auto check = validate_saved_session(SessionValidationReason::Startup, std::string(kToken), config,
                                              website.base_url());
    if (c.then == RawServer::Then::Hold) {
      EXPECT_FALSE(website.closed());  // answered while the body stalls
    }
    EXPECT_EQ(check, SavedSessionCheck(Unavailable{c.message, std::string(kToken)}));
    EXPECT_TRUE(token_stored(config));
    expect_token_never_logged(events, kToken);
  }
}

// A redirect to another origin (another port here) gets the request without the token.
TEST(ValidateSavedSession, TheTokenStaysWithTheWebsite) {
  FakeWebsite elsewhere;
  answer_session(elsewhere, {401, ""});
  FakeWebsite website;
  // The 307 points at the same path on another port. The redirect is followed but without
  // Authorization, and the other side's 401 makes the check unreachable.
  answer_session(website, WebAnswer::redirect(elsewhere.url() + std::string(kGetSessionPath), 307));

  const SessionStoreConfig config = mock_config();
  put_token(config, kToken);
  const auto check = validate_saved_session(SessionValidationReason::Startup, std::string(kToken), config,
                                            website.url());
  EXPECT_EQ(check, SavedSessionCheck(Unavailable{"Could not reach Quillset account services", std::string(kToken)}));
  std::vector<std::string> authorizations;
  for (const auto& request : elsewhere.requests()) authorizations.push_back(request.authorization.value_or(""));
  // Exactly one request reached the other origin, and it carried no Authorization header.
  EXPECT_EQ(authorizations, std::vector<std::string>{""});
}

// ---- loading with the in-memory store ----

TEST(LoadSavedSession, CachedTokenSkipsSeedAndKeyring) {
  FakeWebsite website;
  answer_session(website, kSignedIn);
  CapturedEvents events;
  // A cached token wins over the seed token in the config, and the keyring is never opened, as
  // default_store() still being null shows.
  const auto check = load_saved_session(website.url(), std::string("cached"), MockKeyring{"quillset-test", "seed"},
                                        SessionValidationReason::Retry);
  EXPECT_EQ(check, SavedSessionCheck(Valid{"cached", kUser}));
  EXPECT_EQ(messages(events), std::vector<std::string>{"Saved Quillset session validated"});
  EXPECT_EQ(website.requests(kGetSessionPath).back().authorization, "Bearer cached");
  EXPECT_EQ(quillset::keyring::default_store(), nullptr);
}

TEST(LoadSavedSession, SeedTokenIsUsedDirectlyAndNeverStored) {
  FakeWebsite website;
  answer_session(website, kSignedIn);
  const SessionStoreConfig config = MockKeyring{"quillset-test", "seed-token"};
  CapturedEvents events;
  // With no cached token, the seed token is used as it is, without reading the store.
  const auto check = load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Startup);
  EXPECT_EQ(check, SavedSessionCheck(Valid{"seed-token", kUser}));
  const auto logged = session_events(events);
  // Three events are logged: the environment source, the token state, and then the validation.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].message, "Session token taken from the harness environment");
  EXPECT_EQ(logged[0].level, Level::Info);
  EXPECT_EQ(logged[0].field_names(), (std::vector<std::string>{"operation", "source"}));
  EXPECT_TRUE(has_fields(logged[0], {{"operation", "auth_session_keyring_load"}, {"source", "environment"}}));
  EXPECT_EQ(logged[1].message, "Loaded saved Quillset session token state");
  EXPECT_EQ(logged[1].field_names(), (std::vector<std::string>{"operation", "reason", "session_token_state"}));
  EXPECT_TRUE(has_fields(
      logged[1], {{"operation", "auth_session_load"}, {"reason", "startup"}, {"session_token_state", "available"}}));
  EXPECT_EQ(website.requests(kGetSessionPath).back().authorization, "Bearer seed-token");
  // The load never created the in-memory store.
  EXPECT_EQ(quillset::keyring::default_store(), nullptr);

  // The website rejects it: the (empty) store is cleared, and the next load
  // still uses the seed token, which was never in the store.
  answer_session(website, {200, "null"});
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Retry),
            SavedSessionCheck(NoSession{}));
  // Clearing the rejected token is what installs the in-memory store.
  ASSERT_NE(quillset::keyring::default_store(), nullptr);
  EXPECT_FALSE(token_stored(config));
  events.clear();
  answer_session(website, kSignedIn);
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Retry),
            SavedSessionCheck(Valid{"seed-token", kUser}));
  // After the capture is cleared, the next load again starts from the seed.
  EXPECT_EQ(messages(events).front(), "Session token taken from the harness environment");
}

TEST(LoadSavedSession, FreshInMemoryStoreHasNoSession) {
  FakeWebsite website;
  CapturedEvents events;
  const auto check = load_saved_session(website.url(), std::nullopt, mock_config(), SessionValidationReason::Startup);
  EXPECT_EQ(check, SavedSessionCheck(NoSession{}));
  // With no token there is nothing to validate, so the website is not asked at all.
  EXPECT_TRUE(website.requests().empty());
  const auto logged = session_events(events);
  const std::vector<std::string> expected = {
      "Keyring session token load started", "Keyring session token entry opened",
      "Keyring session token read password started", "Keyring session token missing",
      "Loaded saved Quillset session token state"};
  ASSERT_EQ(messages(events), expected);
  EXPECT_EQ(logged[0].field_names(), (std::vector<std::string>{"operation", "service", "account"}));
  // The three middle events are Debug and carry elapsed_ms; the first event has no elapsed_ms. All
  // of them name the service and the fixed account session-token.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(logged[i].level, Level::Debug);
    EXPECT_EQ(logged[i].field_names(), (std::vector<std::string>{"operation", "service", "account", "elapsed_ms"}));
    EXPECT_TRUE(has_fields(
        logged[i],
        {{"operation", "auth_session_keyring_load"}, {"service", "quillset-test"}, {"account", "session-token"}}));
  }
  EXPECT_EQ(logged[4].field("session_token_state"), "missing");
}

TEST(LoadSavedSession, StoredTokenIsLoadedAndValidatedInTheSameProcess) {
  FakeWebsite website;
  answer_session(website, kSignedIn);
  const SessionStoreConfig config = mock_config();
  CapturedEvents events;
  // store_session_token returns the token and user it saved. Its last event, at Info, carries
  // user_id and never the token.
  auto stored = store_session_token(std::string(kToken), kExchangeUser, config);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->token, kToken);
  EXPECT_EQ(stored->user, kExchangeUser);
  const auto store_events = session_events(events);
  const std::vector<std::string> expected = {
      "Keyring session token store started", "Keyring session token entry opened",
      "Keyring session token write password started", "Keyring session token stored", "Saved Quillset session token"};
  EXPECT_EQ(messages(events), expected);
  EXPECT_EQ(store_events[0].field_names(), (std::vector<std::string>{"operation", "service", "account"}));
  EXPECT_EQ(store_events[3].field_names(),
            (std::vector<std::string>{"operation", "service", "account", "elapsed_ms"}));
  EXPECT_EQ(store_events[4].level, Level::Info);
  EXPECT_EQ(store_events[4].field_names(), (std::vector<std::string>{"operation", "user_id", "elapsed_ms"}));
  EXPECT_TRUE(has_fields(store_events[4], {{"operation", "auth_session_store"}, {"user_id", "user-1"}}));

  events.clear();
  // The same config in the same process reads back what was stored, and the fifth event reports
  // the token as available.
  const auto check = load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Startup);
  EXPECT_EQ(check, SavedSessionCheck(Valid{std::string(kToken), kUser}));
  EXPECT_EQ(website.requests(kGetSessionPath).back().authorization, "Bearer " + std::string(kToken));
  EXPECT_EQ(session_events(events)[4].field("session_token_state"), "available");
  expect_token_never_logged(events, kToken);

  // An empty stored token is a token like any other.
  ASSERT_TRUE(store_session_token("", kExchangeUser, config));
  RawServer raw(raw_signed_in(), RawServer::Then::Close);
  EXPECT_EQ(load_saved_session(raw.base_url(), std::nullopt, config, SessionValidationReason::Startup),
            SavedSessionCheck(Valid{"", kUser}));
  // The stored empty token reaches the header as 'Bearer ' with its blank, so a load does not
  // treat empty as missing.
  EXPECT_NE(raw.request().find("\r\nAuthorization: Bearer \r\n"), std::string::npos);
}

TEST(ClearSavedSession, DeletingAMissingEntryIsSuccess) {
  const SessionStoreConfig config = mock_config();
  put_token(config, kToken);
  CapturedEvents events;
  // The first clear removes the token that was put and logs the full delete sequence.
  EXPECT_EQ(clear_saved_session(config), SavedSessionCheck(NoSession{}));
  EXPECT_EQ(messages(events), kClearEvents);
  const auto logged = session_events(events);
  EXPECT_EQ(logged[0].field_names(), (std::vector<std::string>{"operation", "service", "account"}));
  EXPECT_EQ(logged[3].field_names(), (std::vector<std::string>{"operation", "service", "account", "elapsed_ms"}));
  EXPECT_EQ(logged[3].field("operation"), "auth_session_keyring_delete");
  EXPECT_EQ(logged[4].field_names(), (std::vector<std::string>{"operation", "elapsed_ms"}));
  EXPECT_EQ(logged[4].field("operation"), "auth_session_clear");

  events.clear();
  // Clearing again finds no entry and logs that it was already missing, yet it still reports
  // NoSession.
  EXPECT_EQ(clear_saved_session(config), SavedSessionCheck(NoSession{}));
  EXPECT_EQ(messages(events), (std::vector<std::string>{
                                  "Keyring session token delete started", "Keyring session token entry opened",
                                  "Keyring session token delete credential started",
                                  "Keyring session token already missing during delete",
                                  "Cleared saved Quillset session"}));
}

// ---- the desktop keyring ----

constexpr std::string_view kPromptDismissed =
    "The credential store cannot be reached: the keyring prompt was dismissed";

// The saved session, in a keyring that a screen lock has locked since.
::testing::AssertionResult save_session_then_lock(const SecretServiceDaemon& keyring,
                                                  const SessionStoreConfig& config) {
  // Returns an AssertionResult so that the caller's ASSERT_TRUE reports which step failed. The
  // token is stored while the keyring is unlocked, and only then is the keyring locked.
  if (auto stored = store_session_token(std::string(kToken), kExchangeUser, config); !stored) {
    return ::testing::AssertionFailure() << "the session was not saved: " << stored.error();
  }
  if (auto locked = keyring.lock_default_keyring(); !locked) {
    return ::testing::AssertionFailure() << "the keyring was not locked: " << locked.error();
  }
  return ::testing::AssertionSuccess();
}

TEST(SystemKeyringSession, StoreLoadRejectAndDelete) {
  auto keyring = SecretServiceDaemon::start();
  ASSERT_TRUE(keyring) << keyring.error();
  FakeWebsite website;
  answer_session(website, kSignedIn);
  const SessionStoreConfig config = SystemKeyring{"quillset-test"};
  auto stored = store_session_token(std::string(kToken), kExchangeUser, config);
  ASSERT_TRUE(stored) << stored.error();

  CapturedEvents events;
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Startup),
            SavedSessionCheck(Valid{std::string(kToken), kUser}));
  EXPECT_EQ(website.requests(kGetSessionPath).back().authorization, "Bearer " + std::string(kToken));
  // The fourth event shows that a token was found in the keyring.
  EXPECT_EQ(session_events(events)[3].message, "Keyring session token loaded");

  // The website no longer knows the session: the entry is deleted.
  answer_session(website, {200, R"({"user":null})"});
  // The user-null answer deletes the entry during this same load.
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Retry),
            SavedSessionCheck(NoSession{}));
  events.clear();
  // The next load finds the entry missing, so this NoSession comes from the store, not from the
  // website.
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Retry),
            SavedSessionCheck(NoSession{}));
  EXPECT_EQ(session_events(events)[3].message, "Keyring session token missing");

  events.clear();
  // Clearing after the delete logs that the entry was already missing.
  EXPECT_EQ(clear_saved_session(config), SavedSessionCheck(NoSession{}));
  EXPECT_EQ(messages(events)[3], "Keyring session token already missing during delete");
  expect_token_never_logged(events, kToken);
}

// Without a prompter (this bus has none, and no display) the unlock prompt
// ends at once as dismissed.
TEST(SystemKeyringSession, LockedKeyringWithoutPrompterCannotBeRead) {
  auto keyring = SecretServiceDaemon::start();
  ASSERT_TRUE(keyring) << keyring.error();
  const SessionStoreConfig config = SystemKeyring{"quillset-test"};
  ASSERT_TRUE(save_session_then_lock(**keyring, config));

  CapturedEvents events;
  // The token cannot be read, so the check is unavailable with no token, and the website address
  // is never used.
  EXPECT_EQ(load_saved_session("http://127.0.0.1:9", std::nullopt, config, SessionValidationReason::Startup),
            SavedSessionCheck(Unavailable{"Could not read the saved Quillset session", std::nullopt}));
  const auto logged = session_events(events);
  // There are five events. The read fails at Warn with the dismissed-prompt text as its error, and
  // the token state is unavailable.
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[3].message, "Failed to read token from keyring");
  EXPECT_EQ(logged[3].level, Level::Warn);
  EXPECT_EQ(logged[3].field_names(),
            (std::vector<std::string>{"operation", "error", "service", "account", "elapsed_ms"}));
  EXPECT_EQ(logged[3].field("error"), kPromptDismissed);
  EXPECT_EQ(logged[4].field("session_token_state"), "unavailable");
}

TEST(SystemKeyringSession, LockedKeyringWithoutPrompterCannotBeWrittenOrCleared) {
  auto keyring = SecretServiceDaemon::start();
  ASSERT_TRUE(keyring) << keyring.error();
  const SessionStoreConfig config = SystemKeyring{"quillset-test"};
  ASSERT_TRUE(save_session_then_lock(**keyring, config));

  CapturedEvents events;
  // Writing while the keyring is locked fails with the dismissed-prompt text, which is both
  // returned and logged. Only four events appear, with no final stored message.
  auto stored = store_session_token("new-token", kExchangeUser, config);
  ASSERT_FALSE(stored);
  auto logged = session_events(events);
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[3].message, "Keyring session token store failed");
  EXPECT_EQ(logged[3].level, Level::Warn);
  EXPECT_EQ(logged[3].field_names(),
            (std::vector<std::string>{"operation", "error", "service", "account", "elapsed_ms"}));
  EXPECT_EQ(logged[3].field("error"), stored.error());
  EXPECT_EQ(stored.error(), kPromptDismissed);

  events.clear();
  // Deleting fails too: the check is unavailable, and the clear event repeats the error of the
  // delete.
  EXPECT_EQ(clear_saved_session(config),
            SavedSessionCheck(Unavailable{"Could not remove the saved Quillset session", std::nullopt}));
  logged = session_events(events);
  ASSERT_EQ(messages(events), (std::vector<std::string>{
                                  "Keyring session token delete started", "Keyring session token entry opened",
                                  "Keyring session token delete credential started",
                                  "Failed to delete token from keyring",
                                  "Invalid Quillset session could not be removed"}));
  EXPECT_EQ(logged[3].field("error"), kPromptDismissed);
  EXPECT_EQ(logged[4].field("error"), logged[3].field("error"));
  expect_token_never_logged(events, kToken);
}

TEST(SystemKeyringSession, NoSessionBusFailsEveryAccessAndRetries) {
  const quillset::testing::TempDir runtime;
  // Takes the session bus out of the environment, using a private temporary directory, so the
  // keyring cannot be reached.
  quillset::keyring::testing::remove_session_bus_from_environment(runtime.path());
  const SessionStoreConfig config = SystemKeyring{"quillset-test"};
  const std::string store_config_failed = "Failed to configure Linux Secret Service store";

  CapturedEvents events;
  // Configuring the store fails first. Its error is logged under auth_session_keyring_store_config
  // and is repeated as the error of the entry open.
  EXPECT_EQ(load_saved_session("http://127.0.0.1:9", std::nullopt, config, SessionValidationReason::Startup),
            SavedSessionCheck(Unavailable{"Could not access the system keyring", std::nullopt}));
  auto logged = session_events(events);
  ASSERT_EQ(messages(events), (std::vector<std::string>{"Keyring session token load started", store_config_failed,
                                                        "Failed to open token keyring entry",
                                                        "Loaded saved Quillset session token state"}));
  EXPECT_EQ(logged[1].level, Level::Warn);
  EXPECT_EQ(logged[1].field_names(), (std::vector<std::string>{"operation", "error"}));
  EXPECT_EQ(logged[1].field("operation"), "auth_session_keyring_store_config");
  const auto error = logged[1].field("error");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("The credential store cannot be reached: ")) << *error;
  EXPECT_EQ(logged[2].field_names(),
            (std::vector<std::string>{"operation", "error", "service", "account", "elapsed_ms"}));
  EXPECT_EQ(logged[2].field("error"), error);
  EXPECT_EQ(logged[3].field("session_token_state"), "unavailable");
  // A failed configuration installs no store, so every later access tries again.
  EXPECT_EQ(quillset::keyring::default_store(), nullptr);

  events.clear();
  // Clear fails in the same way and carries the same error text into its final event.
  EXPECT_EQ(clear_saved_session(config),
            SavedSessionCheck(Unavailable{"Could not remove the saved Quillset session", std::nullopt}));
  logged = session_events(events);
  ASSERT_EQ(messages(events), (std::vector<std::string>{"Keyring session token delete started", store_config_failed,
                                                        "Failed to open token keyring entry for delete",
                                                        "Invalid Quillset session could not be removed"}));
  EXPECT_EQ(logged[2].field("error"), error);
  EXPECT_EQ(logged[3].field_names(), (std::vector<std::string>{"operation", "error"}));
  EXPECT_TRUE(has_fields(logged[3], {{"operation", "auth_session_clear"}, {"error", *error}}));

  events.clear();
  // Store fails in the same way, and the error it returns equals the logged configuration error.
  auto stored = store_session_token(std::string(kToken), kExchangeUser, config);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), *error);
  logged = session_events(events);
  ASSERT_EQ(messages(events), (std::vector<std::string>{"Keyring session token store started", store_config_failed,
                                                        "Failed to open token keyring entry for store"}));
  EXPECT_TRUE(has_fields(logged[2], {{"operation", "auth_session_keyring_store"}, {"error", *error}}));
  expect_token_never_logged(events, kToken);
  EXPECT_EQ(quillset::keyring::default_store(), nullptr);

  // Once a keyring is there, the next access finds it.
  auto keyring = SecretServiceDaemon::start();
  ASSERT_TRUE(keyring) << keyring.error();
  events.clear();
  // With a daemon up, the retry configures the store, finds no entry and installs the store.
  EXPECT_EQ(load_saved_session("http://127.0.0.1:9", std::nullopt, config, SessionValidationReason::Retry),
            SavedSessionCheck(NoSession{}));
  EXPECT_EQ(messages(events), (std::vector<std::string>{
                                  "Keyring session token load started", "Keyring session token entry opened",
                                  "Keyring session token read password started", "Keyring session token missing",
                                  "Loaded saved Quillset session token state"}));
  EXPECT_NE(quillset::keyring::default_store(), nullptr);
}

TEST(SystemKeyringSession, NoSecretServiceOnTheBus) {
  // A bus with no secret service fails the same way as no bus at all, and the entry open repeats
  // the configuration error.
  auto bus = SecretServiceDaemon::start(SecretServiceDaemon::Kind::BusOnly);
  ASSERT_TRUE(bus) << bus.error();
  CapturedEvents events;
  EXPECT_EQ(load_saved_session("http://127.0.0.1:9", std::nullopt, SystemKeyring{"quillset-test"},
                               SessionValidationReason::Startup),
            SavedSessionCheck(Unavailable{"Could not access the system keyring", std::nullopt}));
  const auto logged = session_events(events);
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(logged[1].message, "Failed to configure Linux Secret Service store");
  EXPECT_EQ(logged[2].field("error"), logged[1].field("error"));
}

// ---- a locked keyring, unlocked by the user through the desktop's prompt ----

constexpr auto kCallLimit = std::chrono::seconds(60);
// kWindowLimit bounds the search for the prompt window, and kCallLimit bounds the wait for the
// operation to end once the prompt is answered.
constexpr auto kWindowLimit = std::chrono::seconds(30);

quillset::Result<std::unique_ptr<SecretServiceDaemon>, std::string> start_keyring_with_prompter() {
  // An empty display name means no X server could be started.
  const std::string display = quillset::gui::testing::ensure_xvfb_display();
  if (display.empty()) {
    return quillset::Unexpected(std::string("no X server (Xvfb) could be started"));
  }
  // The daemon gets the display and a prompter, so an unlock shows a window that the test can
  // answer.
  return SecretServiceDaemon::start({.display = display, .prompter = true});
}

// Runs a session operation on a thread of its own, as the background
// executor does, and plays the user at the prompt it shows.
template <class Operation>
auto run_prompting(Operation operation, bool unlock) -> decltype(operation()) {
  // The operation runs on its own thread because it blocks until the prompt is answered.
  auto call = std::async(std::launch::async, std::move(operation));
  // The predicate lets the search stop once the operation has already finished.
  auto window = quillset::keyring::testing::wait_for_prompt_window(
      kWindowLimit, [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(window) << window.error();
  if (window) {
    // Unlocking types the login password into the prompt, while dismissing closes it unanswered.
    auto answered = unlock ? quillset::keyring::testing::answer_prompt(*window, SecretServiceDaemon::kLoginPassword)
                           : quillset::keyring::testing::dismiss_prompt(*window);
    EXPECT_TRUE(answered) << answered.error();
  }
  // A second prompt in the same operation would leave it waiting here.
  EXPECT_EQ(call.wait_for(kCallLimit), std::future_status::ready) << "the operation did not end";
  return call.get();
}

TEST(SystemKeyringSession, StartUpCheckAsksOnceAndTheRetryAsksAgain) {
  auto keyring = start_keyring_with_prompter();
  ASSERT_TRUE(keyring) << keyring.error();
  FakeWebsite website;
  const SessionStoreConfig config = SystemKeyring{"quillset-test"};
  ASSERT_TRUE(save_session_then_lock(**keyring, config));

  // The user dismisses the prompt: the saved session is unavailable, as
  // before, and the text says why.
  CapturedEvents events;
  // The dismissed prompt makes the read fail. No token is available, so nothing is sent to the
  // website.
  EXPECT_EQ(run_prompting([&] { return load_saved_session(website.url(), std::nullopt, config,
                                                          SessionValidationReason::Startup); },
                          false),
            SavedSessionCheck(Unavailable{"Could not read the saved Quillset session", std::nullopt}));
  auto logged = session_events(events);
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[3].message, "Failed to read token from keyring");
  EXPECT_EQ(logged[3].field("error"), kPromptDismissed);
  EXPECT_TRUE(website.requests().empty());

  // "Try again" asks again; the user unlocks, the token is read and, since
  // the website rejects it, removed in the same check without a second prompt.
  answer_session(website, {200, R"({"user":null})"});
  events.clear();
  EXPECT_EQ(run_prompting([&] { return load_saved_session(website.url(), std::nullopt, config,
                                                          SessionValidationReason::Retry); },
                          true),
            SavedSessionCheck(NoSession{}));
  // The events come in full order: the load, the token state, the rejection message, and then the
  // delete sequence.
  EXPECT_EQ(messages(events), (std::vector<std::string>{
                                  "Keyring session token load started", "Keyring session token entry opened",
                                  "Keyring session token read password started", "Keyring session token loaded",
                                  "Loaded saved Quillset session token state",
                                  "Saved Quillset session response did not include a user",
                                  "Keyring session token delete started", "Keyring session token entry opened",
                                  "Keyring session token delete credential started", "Keyring session token deleted",
                                  "Cleared saved Quillset session"}));
  EXPECT_EQ(website.requests(kGetSessionPath).back().authorization, "Bearer " + std::string(kToken));
  expect_token_never_logged(events, kToken);
}

TEST(SystemKeyringSession, SignInIsKeptAfterTheUserUnlocks) {
  auto keyring = start_keyring_with_prompter();
  ASSERT_TRUE(keyring) << keyring.error();
  FakeWebsite website;
  answer_session(website, kSignedIn);
  const SessionStoreConfig config = SystemKeyring{"quillset-test"};
  // The start-up check found nothing and asked nothing: the store is in place.
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Startup),
            SavedSessionCheck(NoSession{}));
  // The lock comes after the start-up check has installed the store.
  auto locked = (*keyring)->lock_default_keyring();
  ASSERT_TRUE(locked) << locked.error();

  CapturedEvents events;
  auto dismissed =
      run_prompting([&] { return store_session_token(std::string(kToken), kExchangeUser, config); }, false);
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), kPromptDismissed);
  // The events are not cleared between the two stores, so back() reads the latest one.
  EXPECT_EQ(session_events(events).back().message, "Keyring session token store failed");

  // The second attempt is unlocked and succeeds, and a plain load afterwards finds and validates
  // the token.
  auto stored = run_prompting([&] { return store_session_token(std::string(kToken), kExchangeUser, config); }, true);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->token, kToken);
  EXPECT_EQ(session_events(events).back().message, "Saved Quillset session token");
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Startup),
            SavedSessionCheck(Valid{std::string(kToken), kUser}));
  expect_token_never_logged(events, kToken);
}

TEST(SystemKeyringSession, SessionSurvivesAKeyringRestart) {
  auto keyring = SecretServiceDaemon::start();
  ASSERT_TRUE(keyring) << keyring.error();
  FakeWebsite website;
  answer_session(website, kSignedIn);
  const SessionStoreConfig config = SystemKeyring{"quillset-test"};
  ASSERT_TRUE(store_session_token(std::string(kToken), kExchangeUser, config));
  // The token outlives a keyring restart. After a second restart a new token is stored, and the
  // load returns tok-second.
  auto restarted = (*keyring)->restart_keyring();
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Startup),
            SavedSessionCheck(Valid{std::string(kToken), kUser}));
  restarted = (*keyring)->restart_keyring();
  ASSERT_TRUE(restarted) << restarted.error();
  auto stored = store_session_token("tok-second", kExchangeUser, config);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(load_saved_session(website.url(), std::nullopt, config, SessionValidationReason::Retry),
            SavedSessionCheck(Valid{"tok-second", kUser}));
}

}  // namespace
}  // namespace quillset_desktop::account::auth_session
