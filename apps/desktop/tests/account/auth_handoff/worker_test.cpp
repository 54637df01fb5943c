/*
 * Drives the auth handoff worker over real loopback sockets against a scripted website. WorkerRun
 * starts the worker on its own thread with a channel and a shared cancel flag. The worker first
 * sends OpenUrl, whose sign-in URL carries the callback port and state in its percent-encoded
 * redirect, then one Finished, after which the channel disconnects. Tests read the port and state
 * from that URL, play the browser with raw sockets or an HTTP client, and check the page written
 * back, the Finished result, the exchange request the website saw and the log events. The file
 * also checks how exchange_callback_token maps website answers to HandoffError, and the error
 * display texts.
 */
#include "account/auth_handoff/worker.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "account/auth_handoff/callback_page.h"
#include "account/auth_handoff/exchange.h"
#include "fake_website.h"
#include "quillset/http/testing/raw_server.h"
#include "quillset/logging/testing/captured_events.h"
#include "quillset/logging/testing/event_fields.h"

namespace quillset_desktop::account::auth_handoff {
// Lets GoogleTest print a HandoffError by its display text in failure messages. GoogleTest finds
// it through argument-dependent lookup, so it has to live in the error's own namespace.
void PrintTo(const HandoffError& error, std::ostream* os) { *os << error.display(); }
}  // namespace quillset_desktop::account::auth_handoff

namespace {

namespace handoff = quillset_desktop::account::auth_handoff;
using handoff::HandoffError;
using handoff::HandoffMessage;
using quillset::logging::testing::CapturedEvents;
using quillset::logging::testing::has_fields;
using quillset_desktop::testing::FakeWebsite;
using quillset_desktop::testing::WebAnswer;
using Clock = std::chrono::steady_clock;

// The log target of the worker's events, used to pick them out of everything captured.
constexpr std::string_view kTarget = "quillset_desktop::account::auth_handoff";
// A well-formed exchange answer whose extra member has a mixed shape that the reader must skip.
const std::string kGoodAnswer = R"({"token":"session-1","extra":[1,{"a":null}],"user":{"id":"u1","name":"Ada","email":"ada@example.com"}})";
using handoff::kExchangePath;

std::uint16_t port_of(const std::string& url) {
  // 'port%3D' is 7 characters long, and the digits run up to the next '%26'. Example: for
  // '...port%3D41234%26code_challenge...' the result is 41234.
  const auto at = url.find("port%3D") + 7;
  return static_cast<std::uint16_t>(std::stoi(url.substr(at, url.find("%26", at) - at)));
}

// '%26state%3D' is 11 characters long, and the 16 characters after it are taken, which relies on
// the state's fixed length.
std::string state_of(const std::string& url) { return url.substr(url.find("%26state%3D") + 11, 16); }

// A plain TCP client on the worker's port. -1 when the connection is refused.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // The 5-second receive limit keeps read_to_close from blocking forever when the worker neither
  // writes nor closes. recv then fails, and the bytes read so far are returned.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

void send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. The loop
    // carries on after partial sends.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A failed ASSERT here leaves only this helper, but it still fails the current test.
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the worker writes until it closes the connection.
std::string read_to_close(int fd) {
  std::string got;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is an orderly close; a negative value is an error or the receive timeout. Either one ends
    // the read.
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string expected_answer(handoff::CallbackPage page) {
  const std::string html = handoff::render_callback_page(page);
  // These are the exact bytes the worker writes: 200 with the success page or 400 with the failure
  // page, a Content-Length equal to the page's byte size, and Connection: close. Tests can
  // therefore compare whole answers.
  return std::string("HTTP/1.1 ") + (page == handoff::CallbackPage::Success ? "200 OK" : "400 Bad Request") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(html.size()) +
         "\r\nConnection: close\r\n\r\n" + html;
}

// One worker run on its own thread, as the account store starts it.
class WorkerRun {
 public:
  // limits and flow_id have defaults, so most tests run the worker with its ordinary limits.
  explicit WorkerRun(std::string website_url, handoff::detail::WorkerLimits limits = {}, std::uint64_t flow_id = 7)
      : m_cancel(std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = quillset::make_channel<HandoffMessage>();
    m_rx.emplace(std::move(rx));
    // The lambda is mutable so that tx can be moved into the worker out of the lambda's own copy.
    // website_url, limits and flow_id are copied, and the cancel flag is shared with the test
    // through the shared_ptr.
    m_thread = std::thread([=, tx = std::move(tx), cancel = m_cancel]() mutable {
      handoff::detail::run_auth_handoff_worker_with(limits, flow_id, website_url, cancel, std::move(tx));
    });
  }
  // Joining waits for the worker to end. Every test therefore lets it finish, by a callback, a
  // time limit or a cancel, before the run goes out of scope.
  ~WorkerRun() {
    if (m_thread.joinable()) m_thread.join();
  }

  handoff::OpenUrl open_url() {
    // recv blocks until the worker sends its first message, which should be OpenUrl.
    auto message = m_rx->recv();
    EXPECT_TRUE(message.has_value());
    if (!message || !std::holds_alternative<handoff::OpenUrl>(*message)) {
      ADD_FAILURE() << "expected OpenUrl";
      return {};
    }
    return std::get<handoff::OpenUrl>(std::move(*message));
  }

  handoff::Finished finished() {
    auto message = m_rx->recv();
    if (!message || !std::holds_alternative<handoff::Finished>(*message)) {
      ADD_FAILURE() << "expected Finished";
      // A placeholder carrying a cancelled error lets the caller go on after the failure has been
      // recorded.
      return {quillset::Unexpected(HandoffError::cancelled()), 0, {}};
    }
    auto done = std::get<handoff::Finished>(std::move(*message));
    // Nothing follows Finished: the channel disconnects.
    EXPECT_FALSE(m_rx->recv().has_value());
    return done;
  }

  // The worker polls this shared flag; the cancel tests bound how fast it reacts.
  void cancel() { m_cancel->store(true); }

 private:
  handoff::CancelFlag m_cancel;
  std::optional<quillset::Receiver<HandoffMessage>> m_rx;
  std::thread m_thread;
};

TEST(AuthHandoffWorker, SignInRunsEndToEnd) {
  FakeWebsite website;
  website.answer("POST", kExchangePath, {200, kGoodAnswer});
  CapturedEvents events;
  // The base ends in two slashes. The URL sent out is trimmed, while the start event logs the
  // origin exactly as given.
  WorkerRun run(website.url() + "//", {}, 42);

  const auto open = run.open_url();
  EXPECT_EQ(open.flow_id, 42U);
  EXPECT_EQ(open.url.rfind(website.url() + "/auth/sign-in?redirect=%2Fauth%2Fdesktop%3Fport%3D", 0), 0U);
  const std::string state = state_of(open.url);

  httplib::Client browser("127.0.0.1", port_of(open.url));
  // The token arrives encoded with a blank before it and a tab after it, and the exchange must
  // carry it trimmed to cb-token. The state is this run's own.
  auto page = browser.Get(("/callback?token=%20cb-token%09&state=" + state).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, handoff::render_callback_page(handoff::CallbackPage::Success));
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");

  auto done = run.finished();
  EXPECT_EQ(done.flow_id, 42U);
  ASSERT_TRUE(done.result.has_value()) << done.result.error().display();
  EXPECT_EQ(done.result->token, "session-1");
  EXPECT_EQ(done.result->user, (handoff::ExchangeUser{"u1", "Ada", "ada@example.com"}));

  const auto exchanges = website.requests(kExchangePath);
  ASSERT_EQ(exchanges.size(), 1U);
  const std::string body = exchanges[0].body;
  // '"code_verifier": "' is 18 characters long, so the verifier starts there and runs for 43
  // characters. The rest of the pretty-printed body is compared literally.
  const auto verifier_at = body.find("\"code_verifier\": \"") + 18;
  EXPECT_EQ(body, "{\n  \"token\": \"cb-token\",\n  \"state\": \"" + state + "\",\n  \"code_verifier\": \"" +
                      body.substr(verifier_at, 43) + "\"\n}");
  EXPECT_EQ(exchanges[0].content_type, "application/json; charset=utf-8");

  const auto logged = events.with_target(kTarget);
  // There must be exactly two events on the worker's target, with field names in this order. The
  // finished event carries user_id and elapsed_ms, not the token.
  ASSERT_EQ(logged.size(), 2U);
  EXPECT_EQ(logged[0].message, "Auth handoff worker started");
  EXPECT_EQ(logged[0].level, quillset::logging::Level::Info);
  EXPECT_EQ(logged[0].field_names(), (std::vector<std::string>{"operation", "flow_id", "web_origin"}));
  EXPECT_TRUE(has_fields(
      logged[0], {{"operation", "auth_handoff"}, {"flow_id", "42"}, {"web_origin", website.url() + "//"}}));
  EXPECT_EQ(logged[1].message, "Auth handoff worker finished");
  EXPECT_EQ(logged[1].level, quillset::logging::Level::Info);
  EXPECT_EQ(logged[1].field_names(), (std::vector<std::string>{"operation", "flow_id", "user_id", "elapsed_ms"}));
  EXPECT_EQ(logged[1].field("user_id"), "u1");
  // No secret of the flow reaches the log.
  for (const auto& event : events.all()) {
    for (const auto& f : event.fields) {
      EXPECT_EQ(f.text.find("cb-token"), std::string::npos);
      EXPECT_EQ(f.text.find("session-1"), std::string::npos);
      EXPECT_EQ(f.text.find(state), std::string::npos);
    }
  }
}

TEST(AuthHandoffWorker, RequestLinesOverARealConnection) {
  FakeWebsite website;
  website.answer("POST", kExchangePath, {200, kGoodAnswer});
  struct Case {
    std::string name;
    std::string request;  // "{S}" stands for the flow's state
    bool accepted;
  };
  // '{S}' is replaced with the state from this run's URL. Every rejection, including a foreign or
  // empty state, gets the failure page and the same exchange error.
  const std::vector<Case> cases = {
      {"plain", "GET /callback?token=abc HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"plus and %20 trimmed", "GET /callback?token=+abc%20 HTTP/1.1\r\n\r\n", true},
      {"last token wins", "GET /callback?token=a&token=abc HTTP/1.1\r\n\r\n", true},
      {"method and version ignored", "POST /callback?token=abc HTTP/1.0\r\nContent-Length: 3\r\n\r\nxyz", true},
      {"own state", "GET /callback?token=abc&state={S} HTTP/1.1\r\n\r\n", true},
      {"other state", "GET /callback?state=x&token=abc HTTP/1.1\r\n\r\n", false},
      {"empty state", "GET /callback?state=&token=abc HTTP/1.1\r\n\r\n", false},
      {"no query", "GET /callback HTTP/1.1\r\n\r\n", false},
      {"empty query", "GET /callback? HTTP/1.1\r\n\r\n", false},
      {"empty token", "GET /callback?token= HTTP/1.1\r\n\r\n", false},
      {"blank token", "GET /callback?token=%20 HTTP/1.1\r\n\r\n", false},
      {"other path", "GET /other?token=abc HTTP/1.1\r\n\r\n", false},
      {"trailing slash", "GET /callback/?token=abc HTTP/1.1\r\n\r\n", false},
      {"one word", "GET\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh worker, since a worker serves one connection and then finishes.
    WorkerRun run(website.url());
    const auto open = run.open_url();
    std::string request = c.request;
    if (const auto at = request.find("{S}"); at != std::string::npos) request.replace(at, 3, state_of(open.url));

    const int fd = connect_to(port_of(open.url));
    ASSERT_GE(fd, 0);
    send_bytes(fd, request);
    const std::string answer = read_to_close(fd);
    ::close(fd);
    // The whole answer is compared byte for byte, up to the worker's close.
    EXPECT_EQ(answer, expected_answer(c.accepted ? handoff::CallbackPage::Success : handoff::CallbackPage::Failure));

    auto done = run.finished();
    if (c.accepted) {
      ASSERT_TRUE(done.result.has_value()) << done.result.error().display();
      // The website keeps every request, so back() is the exchange of this case.
      const std::string body = website.requests(kExchangePath).back().body;
      EXPECT_NE(body.find("\"token\": \"abc\""), std::string::npos) << body;
    } else {
      ASSERT_FALSE(done.result.has_value());
      EXPECT_EQ(done.result.error(), HandoffError::exchange("Callback did not include token"));
      EXPECT_EQ(done.result.error().display(), "Token exchange failed: Callback did not include token");
    }
  }
}

TEST(AuthHandoffWorker, BrokenHeadsGetNoAnswer) {
  struct Case {
    std::string name;
    std::string bytes;
    bool close_early;
    HandoffError error;
  };
  // These heads end early, run past 4096 bytes, or carry a request line that is not UTF-8. In each
  // case the worker closes without writing anything and finishes with the error shown.
  const std::vector<Case> cases = {
      {"peer closes before the end of the head", "GET /callback?token=abc HTTP/1.1\r\n", true,
       HandoffError::exchange("Incomplete callback request")},
      {"head over 4096 bytes", "GET /callback?token=abc HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
       false, HandoffError::exchange("Incomplete callback request")},
      {"request line not UTF-8", "GET /callback?token=\xFF HTTP/1.1\r\n\r\n", false,
       HandoffError::exchange("Invalid callback request")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No token is accepted in these cases, so the website address is never contacted.
    WorkerRun run("http://127.0.0.1:9");
    const auto open = run.open_url();
    const int fd = connect_to(port_of(open.url));
    ASSERT_GE(fd, 0);
    send_bytes(fd, c.bytes);
    // SHUT_WR ends the stream toward the worker while the socket can still read, so the test can
    // see that nothing comes back.
    if (c.close_early) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_to_close(fd), "");
    ::close(fd);
    auto done = run.finished();
    ASSERT_FALSE(done.result.has_value());
    EXPECT_EQ(done.result.error(), c.error);
  }
}

// The first connection sends nothing. After 200 ms a second one connects and sends a valid
// callback, but the worker serves only the connection it took first. It ends with timed out and
// writes to neither connection.
TEST(AuthHandoffWorker, SilentConnectionTimesOutAndNoSecondIsAccepted) {
  WorkerRun run("http://127.0.0.1:9");
  const auto open = run.open_url();
  const auto port = port_of(open.url);
  const int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Queued behind the first one, never served.
  const int second = connect_to(port);
  // When the second connect fails, the checks on it are skipped.
  if (second >= 0) send_bytes(second, "GET /callback?token=abc HTTP/1.1\r\n\r\n");

  const auto start = Clock::now();
  auto done = run.finished();
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(done.result.has_value());
  EXPECT_EQ(done.result.error().display(), "Sign-in timed out");
  // finished() is called right away, so nearly the whole wait for the worker's own time limit is
  // measured here.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(read_to_close(silent), "");
  if (second >= 0) {
    EXPECT_EQ(read_to_close(second), "");
    ::close(second);
  }
  ::close(silent);
}

// The cancel comes before any connection. The worker notices it within 500 ms, closes its listener
// so a new connect is refused, and logs one Warn event whose error is the display text.
TEST(AuthHandoffWorker, CancelWhileWaitingEndsQuicklyAndClosesThePort) {
  CapturedEvents events;
  WorkerRun run("http://127.0.0.1:9");
  const auto open = run.open_url();
  const auto cancelled_at = Clock::now();
  run.cancel();
  auto done = run.finished();
  EXPECT_LT(Clock::now() - cancelled_at, std::chrono::milliseconds(500));
  ASSERT_FALSE(done.result.has_value());
  EXPECT_EQ(done.result.error().display(), "Sign-in was cancelled");
  EXPECT_EQ(connect_to(port_of(open.url)), -1);

  const auto failed = events.with_message("Auth handoff worker failed");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].level, quillset::logging::Level::Warn);
  EXPECT_EQ(failed[0].field_names(), (std::vector<std::string>{"operation", "flow_id", "error", "elapsed_ms"}));
  EXPECT_EQ(failed[0].field("error"), "Sign-in was cancelled");
}

// The head is cut off mid-parameter when the cancel arrives. The result is the cancelled error,
// not a timeout, and nothing is written back.
TEST(AuthHandoffWorker, CancelWhileReading) {
  WorkerRun run("http://127.0.0.1:9");
  const auto open = run.open_url();
  const int fd = connect_to(port_of(open.url));
  ASSERT_GE(fd, 0);
  send_bytes(fd, "GET /callback?tok");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  run.cancel();
  auto done = run.finished();
  ASSERT_FALSE(done.result.has_value());
  EXPECT_EQ(done.result.error(), HandoffError::cancelled());
  EXPECT_EQ(read_to_close(fd), "");
  ::close(fd);
}

// With a connection_wait of one second and nobody connecting, the worker ends with timed_out and
// has closed its listener by then.
TEST(AuthHandoffWorker, NoConnectionWithinTheWaitLimit) {
  handoff::detail::WorkerLimits limits;
  limits.connection_wait = std::chrono::seconds(1);
  WorkerRun run("http://127.0.0.1:9", limits);
  const auto open = run.open_url();
  auto done = run.finished();
  ASSERT_FALSE(done.result.has_value());
  EXPECT_EQ(done.result.error(), HandoffError::timed_out());
  EXPECT_EQ(connect_to(port_of(open.url)), -1);
}

TEST(AuthHandoffWorker, ReceiverGoneBeforeTheStart) {
  CapturedEvents events;
  auto [tx, rx] = quillset::make_channel<HandoffMessage>();
  // Dropping the receiver before the worker starts makes its first send fail. The public entry
  // point runs on this thread and returns after logging channel_closed with flow id 3.
  rx.reset();
  handoff::run_auth_handoff_worker(3, "http://127.0.0.1:9", std::make_shared<std::atomic<bool>>(false),
                                   std::move(tx));
  const auto failed = events.with_message("Auth handoff worker failed");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_TRUE(has_fields(failed[0], {{"error", "Callback channel closed"}, {"flow_id", "3"}}));
}

TEST(AuthHandoffWorker, ListenerStaysOpenDuringTheExchange) {
  FakeWebsite website;
  std::uint16_t port = 0;
  // -2 means the handler never ran, and -1 means a refused connect. A descriptor of 0 or more
  // shows that the callback port still took connections while the exchange was in flight. It is
  // atomic because the handler runs on the website's thread.
  std::atomic<int> connect_during_exchange{-2};
  website.script("POST", kExchangePath, [&](const auto&) {
    const int fd = connect_to(port);
    connect_during_exchange = fd;
    if (fd >= 0) ::close(fd);
    return WebAnswer{200, kGoodAnswer};
  });
  WorkerRun run(website.url());
  const auto open = run.open_url();
  port = port_of(open.url);
  httplib::Client browser("127.0.0.1", port);
  // This callback has no state parameter, which is accepted. port was set above, before the
  // handler could run.
  ASSERT_TRUE(browser.Get("/callback?token=abc"));
  auto done = run.finished();
  ASSERT_TRUE(done.result.has_value()) << done.result.error().display();
  EXPECT_GE(connect_during_exchange.load(), 0);
  // Once Finished has arrived, the listener is gone.
  EXPECT_EQ(connect_to(port), -1);
}

TEST(ExchangeCallbackToken, MapsTheAnswers) {
  FakeWebsite website;
  const handoff::HandoffPkce pkce{"v", "c", "s"};
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<HandoffError> error;
  };
  // Any 2xx succeeds, 201 included, and an empty token is not refused here. Parse failures become
  // exchange errors with the reader's text, and 401 and 503 become request errors. A 3xx or an
  // unknown status becomes an exchange error naming the status, the reason and the body, with
  // bytes that are not valid UTF-8 replaced.
  const std::vector<Case> cases = {
      {"extra member", 200, kGoodAnswer, std::nullopt},
      {"201 counts as success", 201, R"({"token":"","user":["u1","Ada","ada@example.com"]})", std::nullopt},
      {"id as a number", 200, R"({"token":"t","user":{"id":5,"name":"n","email":"e"}})",
       HandoffError::exchange("invalid type: integer `5`, expected a string at line 1 column 28")},
      {"no user", 200, R"({"token":"t"})", HandoffError::exchange("missing field `user` at line 1 column 13")},
      {"trailing text", 200, R"({"token":"t","user":["1","2","3"]} x)",
       HandoffError::exchange("trailing characters at line 1 column 36")},
      {"empty body", 200, "", HandoffError::exchange("EOF while parsing a value at line 1 column 0")},
      {"401", 401, "{}", HandoffError::request("The requested URL returned error: 401")},
      {"503", 503, "{}", HandoffError::request("The requested URL returned error: 503")},
      {"302 without a location", 302, "moved", HandoffError::exchange("Server returned 302 Found: moved")},
      {"600", 600, "odd \xFF", HandoffError::exchange("Server returned 600 <unknown status code>: odd \xEF\xBF\xBD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    website.answer("POST", kExchangePath, {c.status, c.body});
    // A trailing slash on the base does not change the path the website sees.
    auto got = handoff::exchange_callback_token(website.url() + "/", "cb", pkce);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().display();
    }
  }
  // Every case posted this same body: pretty-printed JSON with a two-space indent, holding token,
  // state and code_verifier in that order. The challenge is not sent.
  EXPECT_EQ(website.requests(kExchangePath).back().body,
            "{\n  \"token\": \"cb\",\n  \"state\": \"s\",\n  \"code_verifier\": \"v\"\n}");

  // The pad alone is 10 × 1024 × 1024 = 10485760 bytes, so the whole body is over the limit named
  // in the error.
  website.answer("POST", kExchangePath,
                 {200, R"({"token":"t","user":["1","2","3"],"pad":")" + std::string(10 * 1024 * 1024, 'x') + "\"}"});
  auto big = handoff::exchange_callback_token(website.url(), "cb", pkce);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), HandoffError::exchange("response body is larger than 10485760 bytes"));

  // With nothing answering at this address, only the error kind is checked.
  auto refused = handoff::exchange_callback_token("http://127.0.0.1:9", "cb", pkce);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, handoff::HandoffErrorKind::Request);
}

// The exchange carries the callback token and the verifier: a redirect is an
// answer, and nothing is re-sent, whichever redirect it is.
TEST(ExchangeCallbackToken, FollowsNoRedirect) {
  FakeWebsite elsewhere;  // another port: another origin
  elsewhere.answer("POST", "/take", {200, kGoodAnswer});
  elsewhere.answer("GET", "/take", {200, kGoodAnswer});

  FakeWebsite website;
  const handoff::HandoffPkce pkce{"verifier-s3cret", "c", "s"};
  struct Case {
    int status;
    std::string reason;
  };
  // All five redirect statuses are tried, each pointing at another origin and at the exchange path
  // itself. Each time the answer is an exchange error naming the status and reason, and the
  // website is asked exactly once. The other origin never receives the request.
  for (const Case& c : {Case{301, "Moved Permanently"}, Case{302, "Found"}, Case{303, "See Other"},
                        Case{307, "Temporary Redirect"}, Case{308, "Permanent Redirect"}}) {
    SCOPED_TRACE(c.status);
    for (const std::string& location : {elsewhere.url() + "/take", website.url() + std::string(kExchangePath)}) {
      WebAnswer moved = WebAnswer::redirect(location, c.status);
      moved.body = "moved";
      moved.content_type = "text/plain";
      website.answer("POST", kExchangePath, moved);
      const std::size_t asked = website.count(kExchangePath);
      auto got = handoff::exchange_callback_token(website.url(), "cb-s3cret", pkce);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(),
                HandoffError::exchange("Server returned " + std::to_string(c.status) + " " + c.reason + ": moved"));
      EXPECT_EQ(website.count(kExchangePath), asked + 1);  // asked once, never again
    }
  }
  EXPECT_TRUE(elsewhere.requests("/take").empty());
}

// Once the head of a 2xx answer is in, a body that breaks off is the
// exchange's failure; an error status is reported while its body stalls.
TEST(ExchangeCallbackToken, FailuresAfterTheHead) {
  using quillset::http::testing::RawServer;
  const handoff::HandoffPkce pkce{"v", "c", "s"};
  struct Case {
    const char* name;
    std::string answer;
    RawServer::Then then;
    handoff::HandoffErrorKind kind;
  };
  // Content-Length 80 promises more than is ever sent. For a 200 the broken body is an exchange
  // failure. For the 401 the server holds the connection open, and the call must still return with
  // the request error.
  const std::vector<Case> cases = {
      {"closed after the head", "HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n", RawServer::Then::Close,
       handoff::HandoffErrorKind::Exchange},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"token\":\"t\"", RawServer::Then::Close,
       handoff::HandoffErrorKind::Exchange},
      {"401 whose body stalls", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 80\r\n\r\n", RawServer::Then::Hold,
       handoff::HandoffErrorKind::Request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer website(c.answer, c.then);
    auto got = handoff::exchange_callback_token(website.base_url(), "cb", pkce);
    if (c.then == RawServer::Then::Hold) {
      EXPECT_FALSE(website.closed());  // answered while the body stalls
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind) << got.error().display();
    if (c.kind == handoff::HandoffErrorKind::Request) {
      EXPECT_EQ(got.error(), HandoffError::request("The requested URL returned error: 401"));
    }
  }
}

// Each error kind has its fixed prefix in display(), and handoff_error_display is checked for the
// request kind.
TEST(HandoffError, DisplayTexts) {
  EXPECT_EQ(HandoffError::cancelled().display(), "Sign-in was cancelled");
  EXPECT_EQ(HandoffError::callback_server("Address in use").display(), "Failed to start callback server: Address in use");
  EXPECT_EQ(HandoffError::timed_out().display(), "Sign-in timed out");
  EXPECT_EQ(HandoffError::channel_closed().display(), "Callback channel closed");
  EXPECT_EQ(HandoffError::exchange("x").display(), "Token exchange failed: x");
  EXPECT_EQ(handoff::handoff_error_display(HandoffError::request("y")), "Auth request failed: y");
}

}  // namespace
