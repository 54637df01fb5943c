/*
 * Tests the blocking account-status fetch against a scripted gRPC server on loopback. A server
 * store built from an endpoint holds a lock-guarded channel cache, shared by copies of the store;
 * the first attempt fills it and a retryable gRPC error empties it. One fetch makes up to three
 * attempts. Each test checks the result or the error kind and retryable flag, the ordered log
 * messages with their fields, the calls and connections the server counted, and that no log field
 * holds the token. A derived fixture serves TLS with a certificate made by openssl and trusted
 * through SSL_CERT_FILE.
 */
#include "server/client/client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <stop_token>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quillset/base/cancellation.h"
#include "quillset/base/testing/closed_port.h"
#include "quillset/base/testing/read_file.h"
#include "quillset/base/testing/temp_dir.h"
#include "quillset/logging/testing/captured_events.h"
#include "quillset/logging/testing/event_fields.h"
#include "quillset/v1/quillset.pb.h"
#include "quillset/rpc/testing/scripted_server.h"
#include "server/store.h"

namespace quillset_desktop::server::client {

// Failure messages show the kind by its debug form.
void PrintTo(const ServerClientErrorKind& kind, std::ostream* out) { *out << kind.debug(); }

namespace {

using namespace std::chrono_literals;
using quillset::logging::Level;
using quillset::logging::testing::CapturedEvent;
using quillset::logging::testing::CapturedEvents;
using quillset::logging::testing::has_fields;
using quillset::rpc::testing::ScriptedReply;
using quillset::rpc::testing::ScriptedServer;
using Names = std::vector<std::string>;

// Messages the client logs; tests compare the ordered list of these for a fetch rather than single
// events.
constexpr const char* kFetching = "Fetching Quillset account status";
constexpr const char* kFetched = "Fetched Quillset account status";
constexpr const char* kFailed = "Quillset account status fetch failed";
constexpr const char* kOpened = "Opened Quillset server channel";
constexpr const char* kRetrying = "Retrying Quillset account status fetch";
// kDropped follows a gRPC failure once the cached channel is emptied; kNotDropped takes its place
// when the cache cannot be locked.
constexpr const char* kDropped = "Dropped cached Quillset server channel after retryable error";
constexpr const char* kNotDropped = "Could not drop cached Quillset server channel";
// Used as SSL_CERT_FILE when the trusted roots must exclude the certificate the TLS fixture
// generates.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// Pro and active with a refill of 25 up to a cap of 100; billing interval and lookups remaining
// are left unset, so a reply built from this has them absent.
quillset::v1::SubscriptionSummary pro_summary() {
  quillset::v1::SubscriptionSummary summary;
  summary.set_plan(quillset::v1::PLAN_PRO);
  summary.set_status(quillset::v1::SUBSCRIPTION_STATUS_ACTIVE);
  summary.set_context_refill_amount(25);
  summary.set_context_refill_cap(100);
  return summary;
}

// Raw payload bytes let tests send replies that are not a valid summary; delay makes the server
// wait that long before answering.
ScriptedReply ok_bytes(std::string bytes, std::chrono::milliseconds delay = 0ms) {
  ScriptedReply reply;
  reply.payload = std::move(bytes);
  reply.delay = delay;
  return reply;
}
ScriptedReply ok(const quillset::v1::SubscriptionSummary& summary) { return ok_bytes(summary.SerializeAsString()); }
// A reply that ends the call with the given gRPC status and message.
ScriptedReply failing(grpc::StatusCode code, std::string message) {
  ScriptedReply reply;
  reply.code = code;
  reply.message = std::move(message);
  return reply;
}

// Encodes one protobuf varint field. The tag byte is field << 3 (wire type 0), so it fits one byte
// only for fields up to 15. The value follows in 7-bit groups, low group first, with the high bit
// set on every group but the last. varint_field(7, 5) gives 38 05, and a value of 300 gives the
// tag then AC 02.
std::string varint_field(unsigned field, std::uint64_t value) {
  std::string out(1, static_cast<char>(field << 3));
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

class AccountStatusClient : public ::testing::Test {
 protected:
  // The runtime must be created; the endpoint is marked as coming from the environment, which the
  // start event reports as endpoint_source "environment".
  store::ServerStore make_store(const std::string& endpoint) {
    auto runtime = store::create_server_runtime();
    EXPECT_TRUE(runtime.has_value());
    return store::make_server_store(store::server_config_from_endpoint(endpoint, store::EndpointSource::Environment),
                                    std::move(runtime).value());
  }

  // Every fetch passes reason "retry", which the start, fetched and failed events repeat in their
  // reason field.
  AccountStatusResult fetch(const store::ServerStore& store, std::string token = "token-1") {
    return fetch_account_status_blocking(store, std::move(token), "retry");
  }

  std::vector<CapturedEvent> client_events() const { return m_events.with_target(kLogTarget); }
  Names messages() const {
    Names out;
    for (const CapturedEvent& event : client_events()) out.push_back(event.message);
    return out;
  }
  std::vector<CapturedEvent> events_named(const char* message) const { return m_events.with_message(message); }

  // Locks the same cache the client uses and reports whether a channel is stored in it.
  static bool has_channel(const store::ServerStore& store) {
    auto slot = store.channel_cache->lock();
    return *slot != nullptr;
  }

  ScriptedServer m_server;
  CapturedEvents m_events;
};

TEST_F(AccountStatusClient, FetchesTheStatusWithBearerMetadata) {
  quillset::v1::SubscriptionSummary summary = pro_summary();
  summary.set_billing_interval(quillset::v1::BILLING_INTERVAL_YEAR);
  summary.set_cancel_at_period_end(true);
  summary.set_current_period_end("2027-03-01T00:00:00Z");
  summary.set_context_lookups_remaining(0);
  m_server.push(ok(summary));
  const store::ServerStore store = make_store(m_server.endpoint());

  AccountStatusResult result = fetch(store, "tok.en-1");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // Lookups remaining was set to 0 explicitly, so it arrives present with value 0; a field that
  // was never set comes back absent, as ReplyChecksAreFinalAndKeepTheChannel shows.
  const AccountStatus expected{AccountPlan::Pro, SubscriptionStatus::Active, BillingInterval::Year, true,
                               "2027-03-01T00:00:00Z", 0u, 25u, 100u};
  EXPECT_EQ(*result, expected);

  ASSERT_EQ(m_server.call_count(), 1u);
  const auto call = m_server.calls()[0];
  EXPECT_EQ(call.method, kGetAccountStatusMethod);
  EXPECT_EQ(call.authorization, "Bearer tok.en-1");

  // The first fetch on a new store opens the channel, so kOpened sits between the start and the
  // success.
  EXPECT_EQ(messages(), (Names{kFetching, kOpened, kFetched}));
  const auto events = client_events();
  EXPECT_EQ(events[0].level, Level::Info);
  // The start event carries the operation, the reason passed to fetch, and the endpoint with its
  // source.
  EXPECT_EQ(events[0].field_names(), (Names{"operation", "reason", "endpoint", "endpoint_source"}));
  EXPECT_TRUE(has_fields(events[0], {{"operation", "server_account_status_fetch"},
                                     {"reason", "retry"},
                                     {"endpoint", m_server.endpoint()},
                                     {"endpoint_source", "environment"}}));
  EXPECT_EQ(events[1].level, Level::Info);
  EXPECT_EQ(events[1].field_names(), (Names{"operation", "endpoint", "endpoint_source"}));
  EXPECT_EQ(events[1].field("operation"), "server_channel_open");
  EXPECT_EQ(events[2].level, Level::Info);
  EXPECT_EQ(events[2].field_names(), (Names{"operation", "reason", "endpoint", "plan", "elapsed_ms"}));
  EXPECT_EQ(events[2].field("plan"), "Quillset Pro");
  // Nothing in a log line carries the token.
  for (const CapturedEvent& event : m_events.all()) {
    for (const auto& field : event.fields) EXPECT_EQ(field.text.find("tok.en-1"), std::string::npos);
  }
}

TEST_F(AccountStatusClient, UnavailableOnEveryAttemptRetriesTwiceOnFreshConnections) {
  m_server.set_default(failing(grpc::StatusCode::UNAVAILABLE, "server is restarting"));
  const store::ServerStore store = make_store(m_server.endpoint());

  const auto start = std::chrono::steady_clock::now();
  AccountStatusResult result = fetch(store);
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(result.has_value());
  // The error keeps the last gRPC code and message and stays retryable.
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::grpc(GrpcCode::Unavailable, "get_account_status"));
  EXPECT_EQ(result.error().display(), "grpc get_account_status Unavailable: server is restarting");
  EXPECT_TRUE(result.error().retryable);
  // The two retries wait 100 ms and then 200 ms, so three failed attempts take at least 300 ms.
  EXPECT_GE(took, 300ms);
  EXPECT_EQ(m_server.call_count(), 3u);
  // Each retryable failure empties the cached channel, so every attempt connects anew and no
  // channel is left afterwards.
  EXPECT_EQ(m_server.connection_count(), 3u);
  EXPECT_FALSE(has_channel(store));

  EXPECT_EQ(messages(), (Names{kFetching, kOpened, kDropped, kRetrying, kOpened, kDropped, kRetrying, kOpened,
                               kDropped, kFailed}));
  const auto dropped = events_named(kDropped);
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0].field_names(), (Names{"operation", "reason", "endpoint", "endpoint_source", "error"}));
  EXPECT_TRUE(has_fields(dropped[0], {{"operation", "server_channel_reset"}, {"reason", "account-status-retry"}}));
  EXPECT_EQ(dropped[1].field("reason"), "account-status-retry");
  // The last reset names account-status-final and carries the error that ends the fetch.
  EXPECT_TRUE(has_fields(dropped[2], {{"reason", "account-status-final"},
                                      {"error", "grpc get_account_status Unavailable: server is restarting"}}));

  const auto retries = events_named(kRetrying);
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0].level, Level::Warn);
  EXPECT_EQ(retries[0].field_names(), (Names{"operation", "reason", "endpoint", "retry_count", "delay_ms", "error"}));
  // retry_count counts retries, not attempts, and delay_ms doubles from 100.
  EXPECT_TRUE(has_fields(retries[0], {{"retry_count", "1"}, {"delay_ms", "100"}}));
  EXPECT_TRUE(has_fields(retries[1], {{"retry_count", "2"}, {"delay_ms", "200"}}));

  const auto failed = events_named(kFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, Level::Warn);
  EXPECT_EQ(failed[0].field_names(), (Names{"operation", "reason", "endpoint", "error", "retryable", "elapsed_ms"}));
  EXPECT_EQ(failed[0].field("retryable"), "true");
  EXPECT_GE(std::stoull(*failed[0].field("elapsed_ms")), 300u);
}

TEST_F(AccountStatusClient, UnauthenticatedIsFinalAndKeepsTheChannel) {
  // Only the first call is refused; the second pushed reply succeeds.
  m_server.push(failing(grpc::StatusCode::UNAUTHENTICATED, "session expired"));
  m_server.push(ok(pro_summary()));
  const store::ServerStore store = make_store(m_server.endpoint());

  AccountStatusResult first = fetch(store);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().display(), "grpc get_account_status Unauthenticated: session expired");
  // Unauthenticated is not retryable: no retry, no reset, and the channel stays cached.
  EXPECT_FALSE(first.error().retryable);
  EXPECT_EQ(messages(), (Names{kFetching, kOpened, kFailed}));
  EXPECT_EQ(events_named(kFailed)[0].field("retryable"), "false");

  m_events.clear();
  AccountStatusResult second = fetch(store);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(messages(), (Names{kFetching, kFetched}));
  EXPECT_EQ(m_server.call_count(), 2u);
  // The second fetch reuses the cached channel, hence no kOpened and still one connection.
  EXPECT_EQ(m_server.connection_count(), 1u);
}

TEST_F(AccountStatusClient, AnUnreachableServerIsATransportErrorAfterThreeAttempts) {
  const store::ServerStore store = make_store("http://127.0.0.1:" + std::to_string(quillset::testing::closed_loopback_port()));
  AccountStatusResult result = fetch(store);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::transport());
  EXPECT_TRUE(result.error().retryable);
  // An endpoint that refuses connections is retried like other retryable errors, and the sequence
  // shows no channel-open or reset event for it.
  EXPECT_EQ(messages(), (Names{kFetching, kRetrying, kRetrying, kFailed}));
}

TEST_F(AccountStatusClient, TokensThatCannotTravelAsMetadataFailBeforeTheCall) {
  const store::ServerStore store = make_store(m_server.endpoint());
  struct Case {
    const char* name;
    std::string token;
  };
  // gRPC refuses (by ending the process) any value outside printable ASCII,
  // so TAB and non-ASCII text are refused here as well.
  const Case cases[] = {
      {"line feed", "abc\ndef"},
      {"DEL", "abc\x7f"},
      {"TAB", "abc\tdef"},
      {"non-ASCII UTF-8", "abc\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountStatusResult result = fetch(store, c.token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ServerClientErrorKind::contract());
    EXPECT_EQ(result.error().display(), "contract: Illegal header value");
    EXPECT_FALSE(result.error().retryable);
    EXPECT_TRUE(has_channel(store));  // the channel opened for the attempt stays
  }
  // The channel opened for the first token serves the later cases; the bad header fails before any
  // call reaches the server and is never retried.
  EXPECT_EQ(events_named(kOpened).size(), 1u);
  EXPECT_TRUE(events_named(kRetrying).empty());
  EXPECT_TRUE(events_named(kDropped).empty());
  EXPECT_EQ(m_server.call_count(), 0u);
}

TEST_F(AccountStatusClient, ReplyChecksAreFinalAndKeepTheChannel) {
  struct Case {
    const char* name;
    std::string payload;
    const char* error;  // nullptr: accepted
  };
  auto summary_with = [](auto change) {
    quillset::v1::SubscriptionSummary summary = pro_summary();
    change(summary);
    return summary.SerializeAsString();
  };
  using Summary = quillset::v1::SubscriptionSummary;
  // The first failing check is reported: an empty payload has neither plan nor status, yet only
  // the plan is named. A billing interval explicitly set to unspecified is refused, while one
  // never set is accepted.
  const Case cases[] = {
      {"plan 0 and status 0 report the plan only", "", "Account status is missing a plan."},
      {"plan 7", summary_with([](Summary& s) { s.set_plan(static_cast<quillset::v1::Plan>(7)); }),
       "Unsupported account plan: 7."},
      {"status 0", summary_with([](Summary& s) { s.set_status(quillset::v1::SUBSCRIPTION_STATUS_UNSPECIFIED); }),
       "Account status is missing a subscription status."},
      {"status -1",
       summary_with([](Summary& s) { s.set_status(static_cast<quillset::v1::SubscriptionStatus>(-1)); }),
       "Unsupported account subscription status: -1."},
      {"billing interval 0 present",
       summary_with([](Summary& s) { s.set_billing_interval(quillset::v1::BILLING_INTERVAL_UNSPECIFIED); }),
       "Account status has an unspecified billing interval."},
      {"billing interval 3",
       summary_with([](Summary& s) { s.set_billing_interval(static_cast<quillset::v1::BillingInterval>(3)); }),
       "Unsupported billing interval: 3."},
      {"lookups remaining -1", summary_with([](Summary& s) { s.set_context_lookups_remaining(-1); }),
       "context_lookups_remaining must not be negative: -1."},
      {"refill amount -5", summary_with([](Summary& s) { s.set_context_refill_amount(-5); }),
       "context_refill_amount must not be negative: -5."},
      {"refill cap -1", summary_with([](Summary& s) { s.set_context_refill_cap(-1); }),
       "context_refill_cap must not be negative: -1."},
      {"billing interval absent", summary_with([](Summary&) {}), nullptr},
  };
  const store::ServerStore store = make_store(m_server.endpoint());
  std::size_t calls = 0;
  // Contract failures are final: one server call per case, with the channel and its single
  // connection kept across all cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.push(ok_bytes(c.payload));
    AccountStatusResult result = fetch(store);
    EXPECT_EQ(m_server.call_count(), ++calls);  // never retried
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_FALSE(result->billing_interval.has_value());
      EXPECT_FALSE(result->context_lookups_remaining.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ServerClientErrorKind::contract());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_FALSE(result.error().retryable);
  }
  EXPECT_TRUE(has_channel(store));
  EXPECT_EQ(m_server.connection_count(), 1u);
  EXPECT_EQ(events_named(kOpened).size(), 1u);
  EXPECT_TRUE(events_named(kDropped).empty());
}

TEST_F(AccountStatusClient, UndecodableRepliesAreInternalAndRetried) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    const char* message_part;
  };
  ScriptedReply no_message;
  no_message.send_payload = false;
  // The three cases fail in decoding: a plan with the wrong wire type, a string field that is not
  // UTF-8 after a valid plan and status, and an OK status with no message.
  const Case cases[] = {
      {"plan sent length-delimited", ok_bytes(std::string("\x0a\x01\x01", 3)),
       "failed to decode SubscriptionSummary.plan: invalid wire type: LengthDelimited (expected Varint)"},
      {"current_period_end not UTF-8",
       ok_bytes(varint_field(1, 2) + varint_field(2, 1) + std::string("\x2a\x02\xff\xfe", 4)),
       "SubscriptionSummary.current_period_end"},
      {"OK without a reply message", no_message, "No message"},
  };
  const store::ServerStore store = make_store(m_server.endpoint());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // set_default, since all three attempts of a fetch must receive the same bad reply.
    m_server.set_default(c.reply);
    const std::size_t before = m_server.call_count();
    AccountStatusResult result = fetch(store);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ServerClientErrorKind::grpc(GrpcCode::Internal, "get_account_status"));
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos) << result.error().message;
    EXPECT_TRUE(result.error().retryable);
    // Calls accumulate across cases, so the attempts are counted from before: internal errors are
    // retryable and take three attempts.
    EXPECT_EQ(m_server.call_count() - before, 3u);
  }
}

TEST_F(AccountStatusClient, DecodingSkipsUnknownFieldsAndKeepsTheLastValue) {
  // plan 1, status 2, field 9, refill amount 5 then 7.
  m_server.push(ok_bytes(varint_field(1, 1) + varint_field(2, 2) + varint_field(9, 42) + varint_field(7, 5) +
                         varint_field(7, 7)));
  const store::ServerStore store = make_store(m_server.endpoint());
  AccountStatusResult result = fetch(store);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // With field 7 sent twice, decoding keeps 7 rather than 5; field 9 leaves no trace and causes no
  // error.
  EXPECT_EQ(result->plan, AccountPlan::Free);
  EXPECT_EQ(result->status, SubscriptionStatus::Trialing);
  EXPECT_EQ(result->context_refill_amount, 7u);
  EXPECT_EQ(events_named(kFetched)[0].field("plan"), "Free Plan");
}

TEST_F(AccountStatusClient, CopiesOfTheStoreShareOneChannel) {
  m_server.set_default(ok(pro_summary()));
  const store::ServerStore store = make_store(m_server.endpoint());
  // A copy of the store shares the cache pointer, so whichever copy fetches first opens the one
  // channel for both.
  const store::ServerStore copy = store;
  ASSERT_TRUE(fetch(store).has_value());
  ASSERT_TRUE(fetch(copy).has_value());
  EXPECT_EQ(events_named(kOpened).size(), 1u);
  EXPECT_EQ(m_server.connection_count(), 1u);
  EXPECT_EQ(store.channel_cache, copy.channel_cache);
}

TEST_F(AccountStatusClient, ACallInProgressSurvivesAReset) {
  // Only the first call gets the delayed success; every later call fails as unavailable.
  m_server.push(ok_bytes(pro_summary().SerializeAsString(), 400ms));
  m_server.set_default(failing(grpc::StatusCode::UNAVAILABLE, "overloaded"));
  const store::ServerStore store = make_store(m_server.endpoint());

  std::optional<AccountStatusResult> slow;
  std::thread first([&] { slow = fetch(store); });
  // Waits until the slow call has reached the server, so that it takes the delayed reply; gives up
  // after 5 s instead of hanging.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (m_server.call_count() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);

  AccountStatusResult failed = fetch(store);  // its resets empty the cache under the slow call
  first.join();
  EXPECT_FALSE(failed.has_value());
  // The slow call finishes on the channel it already holds, even though the cache was emptied
  // under it.
  ASSERT_TRUE(slow.has_value());
  EXPECT_TRUE(slow->has_value());
  EXPECT_GE(events_named(kDropped).size(), 1u);
}

TEST_F(AccountStatusClient, CancellingTheWorkEndsTheFetchWhereverItWaits) {
  // A listener that takes the connection and never speaks HTTP/2: the fetch
  // waits for the channel to connect.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t length = sizeof address;
  // Port 0 was bound (the address is zero-filled), so getsockname reads back the port the kernel
  // chose.
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  // A server that takes the call and answers only after a while: the fetch
  // waits in the call.
  m_server.push(ok_bytes(pro_summary().SerializeAsString(), 3s));

  struct Case {
    const char* name;
    std::string endpoint;
    std::function<bool()> waiting;
  };
  // The accepted socket is kept so that it stays open during the fetch; it is closed after the
  // loop.
  int taken = -1;
  const std::vector<Case> cases = {
      {"connecting", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
       [&] { return (taken = accept4(silent, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; }},
      {"in the call", m_server.endpoint(),
       [&] {
         const auto give_up = std::chrono::steady_clock::now() + 10s;
         while (m_server.call_count() == 0 && std::chrono::steady_clock::now() < give_up) {
           std::this_thread::sleep_for(2ms);
         }
         return m_server.call_count() > 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const store::ServerStore store = make_store(c.endpoint);
    std::stop_source work;
    auto fetched = std::async(std::launch::async, [&] {
      // CancellationScope ties the fetch's work to this stop token; request_stop on the main
      // thread is what ends it.
      const quillset::CancellationScope scope(work.get_token());
      return fetch(store);
    });
    // Stops the work only once the fetch is known to wait: its connection was accepted, or its
    // call has reached the server.
    ASSERT_TRUE(c.waiting());
    work.request_stop();
    // Ten seconds outlasts the 3 s delayed reply, so a fetch that ignored cancellation would come
    // back with a result and fail the next assertion rather than time out.
    ASSERT_EQ(fetched.wait_for(10s), std::future_status::ready);
    const AccountStatusResult result = fetched.get();
    ASSERT_FALSE(result.has_value()) << "the fetch went on after its work was cancelled";
    // Cancellation is its own kind, is not retryable and triggers no retry.
    EXPECT_EQ(result.error().kind.tag(), ServerClientErrorKind::Tag::Cancelled);
    EXPECT_FALSE(result.error().retryable);
    EXPECT_TRUE(events_named(kRetrying).empty());
  }
  // taken holds the connection accepted in the connecting case.
  close(taken);
  close(silent);
}

TEST_F(AccountStatusClient, APoisonedCacheLockIsARetryableRuntimeError) {
  const store::ServerStore store = make_store(m_server.endpoint());
  // The exception leaves while the lock guard is alive, which marks the cache as poisoned.
  try {
    auto slot = store.channel_cache->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(store.channel_cache->is_poisoned());

  AccountStatusResult result = fetch(store);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "runtime: poisoned lock: another task failed inside");
  EXPECT_TRUE(result.error().retryable);
  // With the cache unusable no channel can be taken or dropped: each of the three attempts ends in
  // kNotDropped instead of kDropped, and no call reaches the server.
  EXPECT_EQ(messages(), (Names{kFetching, kNotDropped, kRetrying, kNotDropped, kRetrying, kNotDropped, kFailed}));
  // The third warning belongs to the last attempt and carries reason account-status-final.
  const auto warning = events_named(kNotDropped)[2];
  EXPECT_EQ(warning.level, Level::Warn);
  EXPECT_EQ(warning.field_names(), (Names{"operation", "reason", "endpoint", "endpoint_source", "error"}));
  EXPECT_EQ(warning.field("reason"), "account-status-final");
  EXPECT_EQ(m_server.call_count(), 0u);
}

TEST_F(AccountStatusClient, EndpointsThatAreNoUriFailAtOnce) {
  const store::ServerStore store = make_store("quillset api");
  AccountStatusResult result = fetch(store);
  ASSERT_FALSE(result.has_value());
  // A text that is not a URI fails before any attempt and is not retried.
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::endpoint());
  EXPECT_FALSE(result.error().retryable);
  EXPECT_EQ(messages(), (Names{kFetching, kFailed}));
}

TEST_F(AccountStatusClient, ASchemeInCapitalsGetsNoTls) {
  m_server.push(ok(pro_summary()));
  // Against a plain server this only works without TLS.
  const store::ServerStore store = make_store("HTTPS://127.0.0.1:" + std::to_string(m_server.port()));
  AccountStatusResult result = fetch(store);
  ASSERT_TRUE(result.has_value()) << result.error().display();
}

// TLS against a server whose certificate (for 127.0.0.1) is made here; the
// client trusts exactly what SSL_CERT_FILE names.
class AccountStatusClientTls : public AccountStatusClient {
 protected:
  void SetUp() override {
    unsetenv("SSL_CERT_DIR");
    unsetenv("SSL_CERT_FILE");
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (m_dir / "key.pem") + "' -out '" +
        (m_dir / "cert.pem") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate (is the openssl package installed?)";
    std::ofstream(m_dir / "empty.pem") << "no certificates here\n";
    m_tls_server = std::make_unique<ScriptedServer>(
        quillset::rpc::testing::ServerTls{quillset::testing::read_file(m_dir / "cert.pem"),
                                          quillset::testing::read_file(m_dir / "key.pem")});
  }
  // TearDown stops the TLS server before the fixture's destructor removes the temporary directory.
  void TearDown() override { m_tls_server.reset(); }
  // Lower-case https, so the client uses TLS.
  std::string tls_endpoint() const { return "https://127.0.0.1:" + std::to_string(m_tls_server->port()); }

  quillset::testing::TempDir m_dir;
  std::unique_ptr<ScriptedServer> m_tls_server;
};

TEST_F(AccountStatusClientTls, TrustsTheRootsNamedBySslCertFile) {
  m_tls_server->set_default(ok(pro_summary()));
  // The server's own certificate is the only trusted root, so the handshake and the call succeed.
  setenv("SSL_CERT_FILE", (m_dir / "cert.pem").c_str(), 1);
  const store::ServerStore store = make_store(tls_endpoint());
  AccountStatusResult result = fetch(store, "tls-token");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(m_tls_server->call_count(), 1u);
  EXPECT_EQ(m_tls_server->calls()[0].authorization, "Bearer tls-token");
}

TEST_F(AccountStatusClientTls, AServerOutsideTheTrustedRootsCannotBeReached) {
  // The system bundle lacks the generated certificate, so the handshake fails: a retryable
  // transport error, retried twice, with no call reaching the server.
  setenv("SSL_CERT_FILE", kSystemBundle, 1);
  const store::ServerStore store = make_store(tls_endpoint());
  AccountStatusResult result = fetch(store);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::transport());
  EXPECT_EQ(messages(), (Names{kFetching, kRetrying, kRetrying, kFailed}));
  EXPECT_EQ(m_tls_server->call_count(), 0u);
}

TEST_F(AccountStatusClientTls, NoRootsAtAllIsAnEndpointError) {
  // A roots file without certificates fails as an endpoint error at once: not retryable and no
  // retry.
  setenv("SSL_CERT_FILE", (m_dir / "empty.pem").c_str(), 1);
  const store::ServerStore store = make_store(tls_endpoint());
  AccountStatusResult result = fetch(store);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::endpoint());
  EXPECT_FALSE(result.error().retryable);
  EXPECT_EQ(messages(), (Names{kFetching, kFailed}));
}

}  // namespace
}  // namespace quillset_desktop::server::client
