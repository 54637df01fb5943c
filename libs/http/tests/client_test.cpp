/*
 * Tests the HTTP Client against real servers on loopback. LocalServer instances serve echo,
 * status, byte-count, redirect-chain, slow and streaming routes, and RawServer replies with
 * hand-written stalled or truncated answers. The tests check that send returns once the response
 * head has arrived, leaving the body to read_some or read_to_end, and that failures are sorted by
 * ErrorKind (Status, Body, Transport, Request). Further tests check redirect_hop directly,
 * cancellation through a CancellationScope, the proxy variables, refusal of an unverifiable TLS
 * peer and reason_phrase.
 */
#include "quillset/http/client.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quillset/base/cancellation.h"
#include "quillset/http/status.h"
#include "quillset/http/testing/local_server.h"
#include "quillset/http/testing/raw_server.h"

namespace {

using namespace std::chrono_literals;

using quillset::http::Client;
using quillset::http::ClientOptions;
using quillset::http::ErrorKind;
using quillset::http::Method;
using quillset::http::Request;
using quillset::http::Redirects;
using quillset::http::testing::LocalServer;
using quillset::http::testing::RawServer;

// Each test gets a fresh website on its own port, with the shared routes registered in SetUp
// before start().
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = m_website.server();
    // Echoes the Authorization header and the method, so a test can see which credentials reached
    // this origin.
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("auth=" + req.get_header_value("Authorization") + ";method=" + req.method, "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("type=" + req.get_header_value("Content-Type") + ";body=" + req.body, "text/plain");
    });
    // Answers with whatever status the path names, for example /status/503 answers 503, always
    // with a body.
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    });
    s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    // Each hop redirects to the next lower number until 0 answers "arrived", so /hop/3 takes three
    // redirects.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    // Sleeps 400 ms, well past the 150 ms timeout TransportFailures sets, so that request times
    // out.
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      res.set_content("late", "text/plain");
    });
    m_website.start();
  }

  std::string url(const std::string& path) const { return m_website.base_url() + path; }

  LocalServer m_website;
};

TEST_F(HttpClient, SendsHeadersAndBodies) {
  // Request fields are given in order: method, URL, headers, body and content type.
  auto got = Client().send(Request{Method::Get, url("/echo"), {{"Authorization", "Bearer t0k"}}, {}, {}});
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(got->status(), 200);
  auto body = got->read_to_end();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "auth=Bearer t0k;method=GET");

  auto posted = Client().send(
      Request{Method::Post, url("/echo"), {}, std::string("{\n  \"a\": \"b\"\n}"), "application/json; charset=utf-8"});
  ASSERT_TRUE(posted.has_value()) << posted.error().display();
  EXPECT_EQ(posted->read_to_end().value(), "type=application/json; charset=utf-8;body={\n  \"a\": \"b\"\n}");
}

TEST_F(HttpClient, StatusesFrom400To599AreErrorsOthersAnswers) {
  struct Case {
    int status;
    bool error;
  };
  // Covers both edges of the error range: 399 and 600 come back as answers, while 400 and 599 are
  // errors. The /status route sends no Location, so 302 is expected to arrive as a plain answer.
  for (const Case c : {Case{200, false}, Case{204, false}, Case{302, false}, Case{399, false}, Case{400, true},
                       Case{401, true}, Case{403, true}, Case{500, true}, Case{599, true}, Case{600, false}}) {
    SCOPED_TRACE(c.status);
    auto got = Client().send(Request{Method::Get, url("/status/" + std::to_string(c.status)), {}, {}, {}});
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), ErrorKind::Status);
      EXPECT_EQ(got.error().status(), c.status);
      EXPECT_EQ(got.error().display(), "The requested URL returned error: " + std::to_string(c.status));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(got->status(), c.status);
    }
  }
}

TEST_F(HttpClient, BodyLimitIsAReadError) {
  ClientOptions options;
  options.body_limit = 100'000;
  // Exactly body_limit bytes still reads whole; one byte more fails.
  auto exact = Client(options).send(Request{Method::Get, url("/bytes/100000"), {}, {}, {}});
  ASSERT_TRUE(exact.has_value());
  auto whole = exact->read_to_end();
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  EXPECT_EQ(whole->size(), 100'000U);

  // The oversized body still passes send, which returns at the head. The limit is only hit while
  // reading, so it surfaces as a Body error.
  auto over = Client(options).send(Request{Method::Get, url("/bytes/100001"), {}, {}, {}});
  ASSERT_TRUE(over.has_value());
  auto cut = over->read_to_end();
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), ErrorKind::Body);
  EXPECT_EQ(cut.error().display(), "response body is larger than 100000 bytes");
}

TEST_F(HttpClient, LargeBodyStreamsThrough) {
  // Three million bytes read in 1000-byte pieces. A read_some result of 0 marks the end of the
  // body.
  auto got = Client().send(Request{Method::Get, url("/bytes/3000000"), {}, {}, {}});
  ASSERT_TRUE(got.has_value());
  std::size_t total = 0;
  char chunk[1000];
  while (true) {
    auto n = got->read_some(chunk);
    ASSERT_TRUE(n.has_value()) << n.error().display();
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_EQ(total, 3'000'000U);
}

TEST_F(HttpClient, BodyIsReadWhileItArrives) {
  std::atomic<bool> first_seen{false};
  LocalServer streaming;
  streaming.server().Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first", 5);
        return true;
      }
      // The rest is sent only after the client has read the first piece.
      for (int i = 0; i < 200 && !first_seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sink.write(first_seen ? "second" : "never", first_seen ? 6 : 5);
      sink.done();
      return true;
    });
  });
  streaming.start();
  auto got = Client().send(Request{Method::Get, streaming.base_url() + "/drip", {}, {}, {}});
  ASSERT_TRUE(got.has_value());
  char chunk[64];
  auto n = got->read_some(chunk);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(chunk, *n), "first");
  // Set only after "first" has been read. If send had waited for the whole body, the provider
  // would have given up and written "never".
  first_seen = true;
  EXPECT_EQ(got->read_to_end().value(), "second");
}

TEST_F(HttpClient, FollowsUpToTenRedirects) {
  auto ten = Client().send(Request{Method::Get, url("/hop/10"), {}, {}, {}});
  ASSERT_TRUE(ten.has_value()) << ten.error().display();
  EXPECT_EQ(ten->read_to_end().value(), "arrived");

  // Eleven hops is one more than the client follows, which the test expects as a Transport error.
  auto eleven = Client().send(Request{Method::Get, url("/hop/11"), {}, {}, {}});
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind(), ErrorKind::Transport);
}

TEST_F(HttpClient, AuthorizationStaysWithItsHost) {
  LocalServer other;
  other.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("auth=" + req.get_header_value("Authorization"), "text/plain");
  });
  other.start();
  // A different port is a different origin, so the Authorization header must not follow this
  // redirect. The reply "auth=" shows the header arrived empty.
  m_website.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.base_url() + "/echo");
  });
  // A relative redirect stays on the same origin, so the credentials go with it.
  m_website.server().Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });

  auto away = Client().send(Request{Method::Get, url("/away"), {{"Authorization", "Bearer secret"}}, {}, {}});
  ASSERT_TRUE(away.has_value()) << away.error().display();
  EXPECT_EQ(away->read_to_end().value(), "auth=");

  auto here = Client().send(Request{Method::Get, url("/here"), {{"Authorization", "Bearer secret"}}, {}, {}});
  ASSERT_TRUE(here.has_value()) << here.error().display();
  EXPECT_EQ(here->read_to_end().value(), "auth=Bearer secret;method=GET");
}

// Everything a request brought to the other origin.
struct Seen {
  std::string method;
  std::string authorization;
  std::string body;
};

// Records every request to /landing on a second origin. The mutex guards the list because handlers
// run on the server's thread.
class Recorder {
 public:
  Recorder() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_mutex);
      m_seen.push_back(Seen{req.method, req.get_header_value("Authorization"), req.body});
      res.set_content("{\"from\":\"elsewhere\"}", "application/json");
    };
    m_server.server().Get("/landing", record);
    m_server.server().Post("/landing", record);
    m_server.start();
  }
  std::string url() const { return m_server.base_url() + "/landing"; }
  std::vector<Seen> seen() {
    std::lock_guard lock(m_mutex);
    // Hands back what was recorded and empties the list, so each check sees only requests made
    // since the previous call.
    return std::exchange(m_seen, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
  LocalServer m_server;
};

TEST_F(HttpClient, SecretsStayWithTheOriginThatWasAsked) {
  Recorder other;  // another port: another origin
  // Answers with the status named in the path and points Location at the recorder, which is a
  // different origin.
  const auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", other.url());
  };
  m_website.server().Get(R"(/moved/(\d+))", redirect);
  m_website.server().Post(R"(/moved/(\d+))", redirect);
  const std::vector<quillset::http::Header> authorization{{"Authorization", "Bearer s3cret"}};

  for (const int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    const std::string from = url("/moved/" + std::to_string(code));

    // A body never goes to the other origin: 307 and 308 would repeat it, so
    // the redirect is the answer; the others arrive there as a bare GET.
    auto posted =
        Client().send(Request{Method::Post, from, authorization, std::string("verifier=s3cret"), "text/plain"});
    ASSERT_TRUE(posted.has_value()) << posted.error().display();
    const std::vector<Seen> after_post = other.seen();
    if (code == 307 || code == 308) {
      EXPECT_EQ(posted->status(), code);
      EXPECT_TRUE(after_post.empty());
    } else {
      EXPECT_EQ(posted->status(), 200);
      ASSERT_EQ(after_post.size(), 1u);
      EXPECT_EQ(after_post[0].method, "GET");
      EXPECT_EQ(after_post[0].body, "");
      EXPECT_EQ(after_post[0].authorization, "");
    }

    // Without a body the request goes on, without its credentials.
    auto got = Client().send(Request{Method::Get, from, authorization, {}, {}});
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(got->status(), 200);
    const std::vector<Seen> after_get = other.seen();
    ASSERT_EQ(after_get.size(), 1u);
    EXPECT_EQ(after_get[0].authorization, "");

    // Following nothing, every redirect is the answer and nothing leaves.
    ClientOptions none;
    // With Redirects::None even 301, 302 and 303 come back as the answer, and the recorder must
    // stay empty.
    none.redirects = Redirects::None;
    auto held = Client(none).send(Request{Method::Post, from, authorization, std::string("v"), "text/plain"});
    ASSERT_TRUE(held.has_value()) << held.error().display();
    EXPECT_EQ(held->status(), code);
    EXPECT_TRUE(other.seen().empty());
  }

  // Within the origin a 307 repeats the request whole.
  m_website.server().Post("/again", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/echo");
  });
  auto again = Client().send(Request{Method::Post, url("/again"), authorization, std::string("kept"), "text/plain"});
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->read_to_end().value(), "type=text/plain;body=kept");
}

TEST(HttpRedirectHop, CredentialsAndBodiesKeepToTheFirstOrigin) {
  using quillset::http::redirect_hop;
  struct Case {
    const char* name;
    const char* first;
    const char* location;
    Method method;
    bool has_body;
    int status;
    bool followed;
    Method next_method;
    bool keeps_body;
    bool keeps_credentials;
  };
  const Case cases[] = {
      {"same origin 307 POST", "https://a.test/x", "https://a.test/y", Method::Post, true, 307, true, Method::Post, true,
       true},
      {"default port spelt out", "https://a.test/x", "https://A.TEST:443/y", Method::Post, true, 308, true,
       Method::Post, true, true},
      {"https to http on the same host", "https://a.test/x", "http://a.test/y", Method::Get, false, 302, true,
       Method::Get, false, false},
      {"https to http, same host and port", "https://a.test:8443/x", "http://a.test:8443/y", Method::Post, true, 307,
       false, Method::Post, false, false},
      {"another host", "https://a.test/x", "https://b.test/y", Method::Get, false, 301, true, Method::Get, false,
       false},
      {"another port", "http://127.0.0.1:1/x", "http://127.0.0.1:2/y", Method::Post, true, 308, false, Method::Post,
       false, false},
      {"303 turns a POST into a GET", "https://a.test/x", "https://a.test/y", Method::Post, true, 303, true,
       Method::Get, false, true},
      {"302 turns a POST into a GET", "https://a.test/x", "https://b.test/y", Method::Post, true, 302, true,
       Method::Get, false, false},
      {"unparsable location", "https://a.test/x", "::", Method::Post, true, 307, false, Method::Post, false, false},
      {"300 is not followed", "https://a.test/x", "https://a.test/y", Method::Get, false, 300, false, Method::Get,
       false, false},
      {"304 is not followed", "https://a.test/x", "https://a.test/y", Method::Get, false, 304, false, Method::Get,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hop = redirect_hop(c.first, c.method, c.has_body, static_cast<std::uint16_t>(c.status), c.location);
    ASSERT_EQ(hop.has_value(), c.followed);
    if (!hop) continue;
    EXPECT_EQ(hop->method, c.next_method);
    EXPECT_EQ(hop->keeps_body, c.keeps_body);
    EXPECT_EQ(hop->keeps_credentials, c.keeps_credentials);
  }
}

// The head of an answer is all `send` waits for; what follows it is the reader's.
TEST(HttpClientHead, SendReturnsAtTheHead) {
  struct Case {
    const char* name;
    std::string answer;
    RawServer::Then then;
    int status;  // an error of kind Status for 400 to 599, else a response
  };
  // Promises ten bytes of body; no case here ever sends all ten.
  const std::string head_of_ten = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  const std::vector<Case> cases = {
      {"body never comes", head_of_ten, RawServer::Then::Hold, 200},
      {"closed after the head", head_of_ten, RawServer::Then::Close, 200},
      {"body cut short", head_of_ten + "abc", RawServer::Then::Close, 200},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", RawServer::Then::Close, 200},
      {"interim head first", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + head_of_ten, RawServer::Then::Hold,
       200},
      {"401 whose body stalls", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 10\r\n\r\n", RawServer::Then::Hold, 401},
      {"503 whose body stalls", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 10\r\n\r\nx",
       RawServer::Then::Hold, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer website(c.answer, c.then);
    auto got = Client().send(Request{Method::Get, website.base_url() + "/", {}, {}, {}});
    // A held answer never closes on its own, so closed() being false shows send returned without
    // waiting for the body.
    if (c.then == RawServer::Then::Hold) {
      // Back while the server still holds the body back.
      EXPECT_FALSE(website.closed());
    }
    // A 4xx or 5xx becomes a Status error as soon as the head arrives, even while its body stalls.
    // The RawServer destructor releases the held connection at the end of the iteration.
    if (c.status >= 400) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), ErrorKind::Status);
      EXPECT_EQ(got.error().status(), c.status);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(got->status(), c.status);
    // Lets a held connection close. The reader then meets end of stream short of the declared
    // length and reports a Body error instead of waiting for good.
    website.release();
    auto body = got->read_to_end();
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind(), ErrorKind::Body);
  }
}

TEST(HttpClientCancellation, CancellingTheWorkEndsItsTransferWhereverItWaits) {
  struct Case {
    const char* name;
    // An empty answer means the server never replies, so send blocks waiting for the head.
    std::string answer;  // then held: nothing more ever comes
    ErrorKind kind;      // a Transport error from send, or a Body error from the read
  };
  const std::vector<Case> cases = {
      {"waiting for the head", "", ErrorKind::Transport},
      {"reading the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ErrorKind::Body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer website(c.answer, RawServer::Then::Hold);
    std::stop_source work;
    std::promise<void> head_in;
    auto outcome = std::async(std::launch::async, [&]() -> std::optional<quillset::http::Error> {
      // The scope ties this thread's requests to the work's stop token. request_stop on the test
      // thread is expected to end the transfer from outside.
      const quillset::CancellationScope scope(work.get_token());
      auto got = Client().send(Request{Method::Get, website.base_url() + "/", {}, {}, {}});
      if (!got) return got.error();
      head_in.set_value();
      auto body = got->read_to_end();
      if (!body) return body.error();
      return std::nullopt;
    });
    // Waits until the request has reached the server, so the stop lands during the transfer and
    // not before it starts.
    ASSERT_TRUE(website.wait_for_request(10s));
    if (c.kind == ErrorKind::Body) {
      // For the body case, waits until send has returned, so the stop hits read_to_end.
      ASSERT_EQ(head_in.get_future().wait_for(10s), std::future_status::ready);
    }
    work.request_stop();
    // Bounds the wait at ten seconds, so a transfer that ignores cancellation fails the test.
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready) << "the transfer went on after its work was cancelled";
    const auto error = outcome.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_NE(error->display().find("the request was cancelled"), std::string::npos) << error->display();
  }
  {
    SCOPED_TRACE("work cancelled before its request");
    RawServer website("", RawServer::Then::Hold);
    std::stop_source work;
    // The stop is already requested when the scope is entered, so send is expected to fail without
    // the silent server ever answering.
    work.request_stop();
    const quillset::CancellationScope scope(work.get_token());
    auto got = Client().send(Request{Method::Get, website.base_url() + "/", {}, {}, {}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ErrorKind::Transport);
  }
}

TEST_F(HttpClient, FailuresDoNotEchoHeaderValues) {
  // Covers a CR LF pair, an embedded NUL (the length of 14 keeps it in the string) and a bare LF.
  // Each must be refused as a Request error whose message names the header but never its value.
  for (const std::string& value : std::vector<std::string>{"Bearer se\r\ncret", std::string("Bearer se\0cret", 14), "Bearer se\ncret"}) {
    auto got = Client().send(Request{Method::Get, url("/echo"), {{"Authorization", value}}, {}, {}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ErrorKind::Request);
    EXPECT_EQ(got.error().display(), "invalid value for request header `Authorization`");
  }
  // An empty value is still sent as a header.
  auto empty = Client().send(Request{Method::Get, url("/echo"), {{"Authorization", ""}}, {}, {}});
  ASSERT_TRUE(empty.has_value());
}

TEST_F(HttpClient, TransportFailures) {
  ClientOptions quick;
  quick.timeout = std::chrono::milliseconds(150);
  auto slow = Client(quick).send(Request{Method::Get, url("/slow"), {}, {}, {}});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind(), ErrorKind::Transport);
  EXPECT_NE(slow.error().display().find("timed out"), std::string::npos) << slow.error().display();

  // Stopping the website leaves its port closed, so the next request is refused.
  m_website.stop();
  auto refused = Client().send(Request{Method::Get, url("/echo"), {}, {}, {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Transport);
  EXPECT_FALSE(refused.error().display().empty());

  // A scheme the client does not serve is also reported as a Transport error.
  auto bad = Client().send(Request{Method::Get, "ftp://127.0.0.1/x", {}, {}, {}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Transport);
}

TEST(HttpClientProxy, HonoursTheProxyVariables) {
  LocalServer proxy;
  // Echoes the request target. A proxied request carries the absolute URL there, which shows it
  // went through the proxy.
  proxy.server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("via proxy: " + req.target, "text/plain");
  });
  proxy.start();
  // Each test runs in a process of its own, so the variable stays here.
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // A host under .invalid cannot resolve, so a success can only have come through the proxy.
  auto got = Client().send(Request{Method::Get, "http://website.invalid/echo", {}, {}, {}});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(got->read_to_end().value(), "via proxy: http://website.invalid/echo");
}

// A certificate for 127.0.0.1 that no trusted authority signed.
struct SelfSigned {
  SelfSigned() {
    // An EC P-256 key. Version value 2 selects an X.509 v3 certificate, valid from now for one
    // hour.
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name and the certificate is signed with its own key, so no
    // trusted chain leads to it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TEST(HttpClientTls, UnverifiablePeerIsRefused) {
  SelfSigned identity;
  httplib::SSLServer server(identity.cert, identity.key);
  ASSERT_TRUE(server.is_valid());
  server.Get("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  auto got = Client().send(Request{Method::Get, "https://127.0.0.1:" + std::to_string(port) + "/echo", {}, {}, {}});
  // The server stops and its thread joins before the assertions, so a failed ASSERT leaves no
  // thread running.
  server.stop();
  serving.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Transport);
  // The failure is expected to be a Transport error whose text mentions the certificate.
  EXPECT_NE(got.error().display().find("certificate"), std::string::npos) << got.error().display();
}

TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(quillset::http::reason_phrase(302), "Found");
  EXPECT_EQ(quillset::http::reason_phrase(404), "Not Found");
  EXPECT_EQ(quillset::http::reason_phrase(203), "Non-Authoritative Information");
  // Codes with no registered phrase, such as 600 and 299, give nullopt.
  EXPECT_EQ(quillset::http::reason_phrase(600), std::nullopt);
  EXPECT_EQ(quillset::http::reason_phrase(299), std::nullopt);
}

}  // namespace
