#include "standin_service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "fake_website.h"
#include "quillset/crypto/digest.h"
#include "quillset/crypto/random.h"
#include "quillset/v1/quillset.grpc.pb.h"

namespace quillset_desktop::standin {
namespace {

using testing::FakeWebsite;
using testing::WebAnswer;
using testing::WebRequest;

// Appends the base64url form of 24 random bytes, 32 characters, to the prefix; the random bytes
// alone tell tokens apart.
std::string random_token(std::string_view prefix) {
  std::array<std::uint8_t, 24> bytes{};
  quillset::crypto::fill_random(bytes);
  return std::string(prefix) + quillset::crypto::base64url_encode(bytes);
}

// Accepts one to five digits with a value from 1 to 65535. The length check runs first so stoi
// never sees a number that overflows int; e.g. "65536" passes the digit checks but fails the
// range, and "0" is refused.
bool is_decimal_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) return false;
  const int port = std::stoi(text);
  return port > 0 && port <= 65535;
}

// Empty text is refused; otherwise only letters, digits, '-' and '_' pass, so '=' padding is
// rejected.
bool is_base64url(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_';
  });
}

}  // namespace

// Handles gRPC calls by reaching back into the owning StandinService for session checks, recording
// and logging. It also holds the server it is registered with, so both are destroyed together.
struct StandinService::Api final : quillset::v1::QuillsetService::Service {
  explicit Api(StandinService& owner) : owner(owner) {}

  // Copies out the authorization metadata if present, then records and logs the call whether or
  // not the session is known. A missing or unknown bearer token gets UNAUTHENTICATED, and a known
  // one gets a fixed free-plan summary.
  grpc::Status GetAccountStatus(grpc::ServerContext* context, const quillset::v1::GetAccountStatusRequest*,
                                quillset::v1::SubscriptionSummary* reply) override {
    RecordedCall call{"GetAccountStatus", std::nullopt};
    const auto& metadata = context->client_metadata();
    if (auto it = metadata.find("authorization"); it != metadata.end()) {
      call.authorization = std::string(it->second.data(), it->second.size());
    }
    const bool known = owner.is_session(call.authorization);
    owner.record_call(call);
    owner.log_access(std::string("rpc GetAccountStatus -> ") + (known ? "OK" : "UNAUTHENTICATED"));
    if (!known) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "unknown session");
    reply->set_plan(quillset::v1::PLAN_FREE);
    reply->set_status(quillset::v1::SUBSCRIPTION_STATUS_ACTIVE);
    reply->set_cancel_at_period_end(false);
    reply->set_context_lookups_remaining(25);
    reply->set_context_refill_amount(25);
    reply->set_context_refill_cap(100);
    return grpc::Status::OK;
  }

  StandinService& owner;
  std::unique_ptr<grpc::Server> server;
};

StandinService::StandinService(StandinUser user) : m_user(std::move(user)) {}

// Stops the website before the API; each stop is harmless on a part that never started.
StandinService::~StandinService() {
  stop_website();
  stop_api();
}

bool StandinService::start_website(std::string* error) {
  if (m_website) return true;
  std::string bind_error;
  m_website = FakeWebsite::on_port(kWebsitePort, bind_error, [this](FakeWebsite& website) { script_website(website); });
  if (!m_website) {
    if (error) *error = bind_error + " (is another stand-in running?)";
    return false;
  }
  return true;
}

void StandinService::stop_website() { m_website.reset(); }

// hold, release and website_requests_taken do nothing, or return zero, while the website is not
// running.
void StandinService::hold_website(const std::string& path) {
  if (m_website) m_website->hold(path);
}

void StandinService::release_website(const std::string& path) {
  if (m_website) m_website->release(path);
}

std::size_t StandinService::website_requests_taken(const std::string& path) const {
  return m_website ? m_website->count(path) : 0;
}

void StandinService::script_website(FakeWebsite& website) {
  const std::string base = "http://localhost:" + std::to_string(kWebsitePort);
  website.on_answered([this](const WebRequest& request, int status) {
    log_access(request.method + " " + request.path + " -> " + std::to_string(status));
  });
  // A HEAD request is answered as its GET is, as by any web server.
  const auto get = [&website](std::string_view path, const FakeWebsite::Script& answer) {
    website.script("GET", path, answer);
    website.script("HEAD", path, answer);
  };

  // The sign-in page: the scripted user is signed in at once, and the
  // browser goes on to where the desktop asked. Only a path on this website
  // is followed.
  get("/auth/sign-in", [this, base](const WebRequest& request) {
    record({request.method, request.path, request.authorization, "", ""});
    const std::string redirect = request.param("redirect");
    // The redirect must be a path under /auth/desktop with a query; a full URL or any other path
    // gets 400, so the browser is only sent back to this website.
    if (!redirect.starts_with("/auth/desktop?")) {
      return WebAnswer{400, "redirect must lead to /auth/desktop", "text/plain"};
    }
    return WebAnswer::redirect(base + redirect);
  });

  // The desktop hand-off: a one-time callback token bound to the flow's
  // challenge and state, handed to the loopback callback of the program.
  get("/auth/desktop", [this](const WebRequest& request) {
    record({request.method, request.path, request.authorization, "", ""});
    const std::string port = request.param("port");
    const std::string challenge = request.param("code_challenge");
    const std::string state = request.param("state");
    // The challenge must be exactly 43 base64url characters, the length of an unpadded base64url
    // SHA-256 digest, because the exchange compares it with base64url(sha256(verifier)). The state
    // need only be non-empty base64url.
    if (!is_decimal_port(port) || challenge.size() != 43 || !is_base64url(challenge) || state.empty() ||
        !is_base64url(state)) {
      return WebAnswer{400, "port, code_challenge and state are required", "text/plain"};
    }
    const std::string callback_token = random_token("standin-callback-");
    {
      // m_pending is shared with the exchange route, so it is only touched under m_mutex.
      std::lock_guard lock(m_mutex);
      m_pending[callback_token] = PendingSignIn{challenge, state};
    }
    return WebAnswer::redirect("http://127.0.0.1:" + port + "/callback?token=" + callback_token + "&state=" + state);
  });

  website.script("POST", "/api/auth/desktop/exchange", [this](const WebRequest& request) {
    record({request.method, request.path, request.authorization, request.content_type, request.body});
    // With exceptions off, bad JSON parses to a discarded value that fails is_object, so it gets
    // the same 400 as a missing or non-string field.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("token") || !body.contains("state") || !body.contains("code_verifier") ||
        !body["token"].is_string() || !body["state"].is_string() || !body["code_verifier"].is_string()) {
      return WebAnswer{400, R"({"error":"token, state and code_verifier are required"})"};
    }
    const std::string callback_token = body["token"];
    const std::string verifier = body["code_verifier"];
    std::optional<PendingSignIn> pending;
    {
      std::lock_guard lock(m_mutex);
      // The entry is erased as soon as it is found, even if the checks below fail, so each
      // callback token allows one attempt; a replay finds nothing and gets 401.
      if (auto it = m_pending.find(callback_token); it != m_pending.end()) {
        pending = it->second;
        m_pending.erase(it);  // one exchange per callback token
      }
    }
    // The verifier is hashed and encoded the way the challenge must have been built; only the
    // holder of the matching verifier gets past the check below.
    const std::string challenge = quillset::crypto::base64url_encode(quillset::crypto::sha256(verifier));
    if (!pending || pending->state != body["state"].get<std::string>() || pending->code_challenge != challenge) {
      return WebAnswer{401, R"({"error":"invalid desktop sign-in"})"};
    }
    // The session becomes valid for later calls and is also appended to m_issued, which keeps
    // issue order for tests.
    const std::string session = random_token("standin-session-");
    {
      std::lock_guard lock(m_mutex);
      m_sessions.insert(session);
      m_issued.push_back(session);
    }
    nlohmann::json answer = {{"token", session},
                             {"user", {{"id", m_user.id}, {"name", m_user.name}, {"email", m_user.email}}}};
    return WebAnswer{200, answer.dump()};
  });

  // An unknown session is answered with null, as the service does.
  get("/api/auth/get-session", [this](const WebRequest& request) {
    record({request.method, request.path, request.authorization, "", ""});
    // Only a bearer header naming a live session gets the user; anything else, including no
    // header, gets 200 with the body null.
    if (!is_session(request.authorization)) return WebAnswer{200, "null"};
    nlohmann::json answer = {{"user", {{"id", m_user.id}, {"name", m_user.name}, {"email", m_user.email}}},
                             {"session", {{"expiresAt", "2099-01-01T00:00:00.000Z"}}}};
    return WebAnswer{200, answer.dump()};
  });

  website.script("POST", "/api/desktop/waitlist", [this](const WebRequest& request) {
    record({request.method, request.path, request.authorization, request.content_type, request.body});
    // Answers 204 for a known session and 401 otherwise; the body is recorded but never read.
    return WebAnswer{is_session(request.authorization) ? 204 : 401};
  });
}

bool StandinService::start_api(std::string* error) {
  if (m_api) return true;
  auto api = std::make_unique<Api>(*this);
  grpc::ServerBuilder builder;
  // Without this a second server could share the port unnoticed.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  int bound_port = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(kApiPort), grpc::InsecureServerCredentials(), &bound_port);
  builder.RegisterService(api.get());
  api->server = builder.BuildAndStart();
  if (!api->server || bound_port != kApiPort) {
    if (error) *error = "cannot bind 127.0.0.1:" + std::to_string(kApiPort) + " (is another stand-in running?)";
    if (api->server) api->server->Shutdown();
    return false;
  }
  m_api = std::move(api);
  return true;
}

// Shutdown gives in-flight calls a one-second deadline. Wait then blocks until the server has
// stopped, before the Api it dispatches to is destroyed.
void StandinService::stop_api() {
  if (!m_api) return;
  m_api->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  m_api->server->Wait();
  m_api.reset();
}

// Makes a token valid without the sign-in flow; unlike an exchange, it is not added to m_issued.
void StandinService::accept_session(const std::string& token) {
  std::lock_guard lock(m_mutex);
  m_sessions.insert(token);
}

std::vector<std::string> StandinService::issued_sessions() const {
  std::lock_guard lock(m_mutex);
  return m_issued;
}

std::vector<RecordedRequest> StandinService::requests(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : m_requests) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::vector<RecordedCall> StandinService::api_calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

// Counts every recorded request with this exact path, earlier ones included, until there are at
// least count of them. record notifies after each append and the predicate is rechecked on each
// wake; returns false if the timeout passes first.
bool StandinService::wait_for_requests(const std::string& path, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_recorded.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                  [&](const auto& r) { return r.path == path; })) >= count;
  });
}

// Guarded because log_access reads the logger from handler threads.
void StandinService::set_access_log(std::function<void(const std::string&)> log) {
  std::lock_guard lock(m_mutex);
  m_access_log = std::move(log);
}

void StandinService::record(RecordedRequest request) {
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
  }
  // Notifies after releasing the lock so woken waiters can take m_mutex at once; record_call
  // shares this condition variable.
  m_recorded.notify_all();
}

void StandinService::record_call(RecordedCall call) {
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  m_recorded.notify_all();
}

// Only the text after "Bearer " is looked up, so the prefix must match exactly, case included; a
// missing header is refused without taking the lock.
bool StandinService::is_session(const std::optional<std::string>& authorization) const {
  constexpr std::string_view kBearer = "Bearer ";
  if (!authorization || !authorization->starts_with(kBearer)) return false;
  std::lock_guard lock(m_mutex);
  return m_sessions.contains(authorization->substr(kBearer.size()));
}

// Copies the logger under the lock and calls it outside, so a slow logger, or one that calls back
// into the service, never holds m_mutex.
void StandinService::log_access(const std::string& line) const {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard lock(m_mutex);
    log = m_access_log;
  }
  if (log) log(line);
}

}  // namespace quillset_desktop::standin
