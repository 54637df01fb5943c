#pragma once
// The Quillset website as the tests script it, on 127.0.0.1: each route (a
// method and a path) answers with a fixed answer or a script of its own, every
// request is recorded, and a path can be held so that its requests wait until
// it is released, to force the races between the program's operations. A
// route that nothing scripted answers 404. Scripts run on the server's
// threads, one per connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillset_desktop::testing {

struct WebRequest {
  std::string method;
  std::string path;  // without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::optional<std::string> authorization;
  std::string content_type;
  std::string body;

  // The first value of the query parameter `name`, or "" without one.
  std::string param(std::string_view name) const;
};

struct WebAnswer {
  WebAnswer(int status = 200, std::string body = {}, std::string content_type = "application/json")
      : status(status), body(std::move(body)), content_type(std::move(content_type)) {}

  int status;
  std::string body;  // none when empty
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;

  static WebAnswer redirect(std::string location, int status = 302);
};

class FakeWebsite {
 public:
  using Script = std::function<WebAnswer(const WebRequest&)>;

  // Serves on a port the system picks from construction on.
  FakeWebsite();
  // Serves on `port`; nullptr, with the reason in `error`, when the port is
  // taken. `setup` scripts the website before it answers anything: clients
  // of a fixed port may already be waiting for it to come up.
  static std::unique_ptr<FakeWebsite> on_port(int port, std::string& error,
                                              const std::function<void(FakeWebsite&)>& setup = {});
  // Lets every held request go, then stops serving.
  ~FakeWebsite();
  FakeWebsite(const FakeWebsite&) = delete;
  FakeWebsite& operator=(const FakeWebsite&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>", no trailing "/".
  std::string url() const;

  // Each replaces what answered the route before, from the next request on.
  void answer(std::string_view method, std::string_view path, WebAnswer answer);
  void script(std::string_view method, std::string_view path, Script script);

  // Requests to `path` are recorded as they come and then wait until the
  // path is released.
  void hold(std::string_view path);
  void release(std::string_view path);

  // Every request so far, in the order they came; or those to `path`.
  std::vector<WebRequest> requests() const;
  std::vector<WebRequest> requests(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  bool wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const;

  // Told of every request once its answer is ready, just before it is sent,
  // with the status it got.
  void on_answered(std::function<void(const WebRequest&, int status)> listener);

 private:
  struct Server;
  FakeWebsite(std::unique_ptr<Server> bound, const std::function<void(FakeWebsite&)>& setup);
  WebAnswer serve(WebRequest request);

  std::unique_ptr<Server> m_server;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::map<std::pair<std::string, std::string>, Script, std::less<>> m_routes;
  std::set<std::string, std::less<>> m_held;
  bool m_closing = false;
  std::vector<WebRequest> m_requests;
  std::function<void(const WebRequest&, int)> m_answered;
};

}  // namespace quillset_desktop::testing
