#pragma once
// A loopback stand-in of the Quillset service for end-to-end runs of the real
// program: the website (the browser sign-in page, the code exchange, the
// session check and the waitlist join) and the gRPC API (GetAccountStatus),
// on the fixed local development ports that the program's local endpoint
// selects. It is test support, never part of the program.
//
// It signs the browser in as one scripted user without asking anything,
// checks the PKCE verifier of the exchange against the challenge (S256), and
// accepts only the session tokens it issued or was told to accept. Every
// request to the website is recorded so that a test can check what the
// program sent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillset_desktop::testing {
class FakeWebsite;
}  // namespace quillset_desktop::testing

namespace quillset_desktop::standin {

inline constexpr int kWebsitePort = 5173;
inline constexpr int kApiPort = 50051;

struct StandinUser {
  std::string id = "user-standin-1";
  std::string name = "Ada Lovelace";
  std::string email = "ada@example.com";
};

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query
  std::optional<std::string> authorization;
  std::string content_type;
  std::string body;
};

struct RecordedCall {
  std::string method;
  std::optional<std::string> authorization;
};

class StandinService {
 public:
  explicit StandinService(StandinUser user = {});
  ~StandinService();
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;

  // Each binds its fixed port on 127.0.0.1; false (with the reason in
  // `error`) when the port is taken. The website can be stopped and started
  // again, as if the service went down and came back.
  [[nodiscard]] bool start_website(std::string* error = nullptr);
  void stop_website();
  [[nodiscard]] bool start_api(std::string* error = nullptr);
  void stop_api();

  // Accepts `token` as a session of the user, as if it had been issued earlier.
  void accept_session(const std::string& token);
  // The session tokens issued by the code exchange, in order.
  std::vector<std::string> issued_sessions() const;

  std::vector<RecordedRequest> requests(const std::string& path) const;
  std::vector<RecordedCall> api_calls() const;
  // Waits until `count` requests to `path` have been recorded.
  bool wait_for_requests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;

  // Requests to `path` on the running website are recorded as they come and
  // then wait until it is released (or the website stops).
  void hold_website(const std::string& path);
  void release_website(const std::string& path);
  // How many requests to `path` the website has taken, held ones included.
  std::size_t website_requests_taken(const std::string& path) const;

  // Called for every request to the website and every API call, after it
  // was answered: "<method> <path> -> <status>" (no query, no header).
  void set_access_log(std::function<void(const std::string&)> log);

  const StandinUser& user() const { return m_user; }

 private:
  struct Api;
  struct PendingSignIn {
    std::string code_challenge;
    std::string state;
  };

  friend struct Api;
  void script_website(testing::FakeWebsite& website);
  void record(RecordedRequest request);
  void record_call(RecordedCall call);
  bool is_session(const std::optional<std::string>& authorization) const;
  void log_access(const std::string& line) const;

  StandinUser m_user;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_recorded;
  std::set<std::string> m_sessions;
  std::vector<std::string> m_issued;
  std::map<std::string, PendingSignIn> m_pending;  // by callback token
  std::vector<RecordedRequest> m_requests;
  std::vector<RecordedCall> m_calls;
  std::function<void(const std::string&)> m_access_log;
  std::unique_ptr<testing::FakeWebsite> m_website;
  std::unique_ptr<Api> m_api;
};

}  // namespace quillset_desktop::standin
