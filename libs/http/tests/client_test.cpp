#include "quillset/http/client.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quillset/http/status.h"
#include "quillset/http/testing/local_server.h"

namespace {

using quillset::http::Client;
using quillset::http::ClientOptions;
using quillset::http::ErrorKind;
using quillset::http::Method;
using quillset::http::Request;
using quillset::http::testing::LocalServer;

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = m_website.server();
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("auth=" + req.get_header_value("Authorization") + ";method=" + req.method, "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("type=" + req.get_header_value("Content-Type") + ";body=" + req.body, "text/plain");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    });
    s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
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
  auto exact = Client(options).send(Request{Method::Get, url("/bytes/100000"), {}, {}, {}});
  ASSERT_TRUE(exact.has_value());
  auto whole = exact->read_to_end();
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  EXPECT_EQ(whole->size(), 100'000U);

  auto over = Client(options).send(Request{Method::Get, url("/bytes/100001"), {}, {}, {}});
  ASSERT_TRUE(over.has_value());
  auto cut = over->read_to_end();
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), ErrorKind::Body);
  EXPECT_EQ(cut.error().display(), "response body is larger than 100000 bytes");
}

TEST_F(HttpClient, LargeBodyStreamsThrough) {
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
  first_seen = true;
  EXPECT_EQ(got->read_to_end().value(), "second");
}

TEST_F(HttpClient, FollowsUpToTenRedirects) {
  auto ten = Client().send(Request{Method::Get, url("/hop/10"), {}, {}, {}});
  ASSERT_TRUE(ten.has_value()) << ten.error().display();
  EXPECT_EQ(ten->read_to_end().value(), "arrived");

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
  m_website.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.base_url() + "/echo");
  });
  m_website.server().Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });

  auto away = Client().send(Request{Method::Get, url("/away"), {{"Authorization", "Bearer secret"}}, {}, {}});
  ASSERT_TRUE(away.has_value()) << away.error().display();
  EXPECT_EQ(away->read_to_end().value(), "auth=");

  auto here = Client().send(Request{Method::Get, url("/here"), {{"Authorization", "Bearer secret"}}, {}, {}});
  ASSERT_TRUE(here.has_value()) << here.error().display();
  EXPECT_EQ(here->read_to_end().value(), "auth=Bearer secret;method=GET");
}

TEST_F(HttpClient, FailuresDoNotEchoHeaderValues) {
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

  m_website.stop();
  auto refused = Client().send(Request{Method::Get, url("/echo"), {}, {}, {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Transport);
  EXPECT_FALSE(refused.error().display().empty());

  auto bad = Client().send(Request{Method::Get, "ftp://127.0.0.1/x", {}, {}, {}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Transport);
}

TEST(HttpClientProxy, HonoursTheProxyVariables) {
  LocalServer proxy;
  proxy.server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("via proxy: " + req.target, "text/plain");
  });
  proxy.start();
  // Each test runs in a process of its own, so the variable stays here.
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto got = Client().send(Request{Method::Get, "http://website.invalid/echo", {}, {}, {}});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(got->read_to_end().value(), "via proxy: http://website.invalid/echo");
}

// A certificate for 127.0.0.1 that no trusted authority signed.
struct SelfSigned {
  SelfSigned() {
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
  server.stop();
  serving.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Transport);
  EXPECT_NE(got.error().display().find("certificate"), std::string::npos) << got.error().display();
}

TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(quillset::http::reason_phrase(302), "Found");
  EXPECT_EQ(quillset::http::reason_phrase(404), "Not Found");
  EXPECT_EQ(quillset::http::reason_phrase(203), "Non-Authoritative Information");
  EXPECT_EQ(quillset::http::reason_phrase(600), std::nullopt);
  EXPECT_EQ(quillset::http::reason_phrase(299), std::nullopt);
}

}  // namespace
