/*
 * Serves scripted routes through cpp-httplib on loopback. One handler takes every method and path.
 * It records the request, waits while its path is held, and runs the route's script, or answers
 * 404 when there is none, before telling the answered listener. One mutex guards the routes,
 * holds, records, closing flag and listener. The condition variable wakes both test threads
 * waiting for requests and handlers waiting on a hold. The port is bound before construction
 * finishes, and listening starts only after setup has scripted the site.
 */
#include "fake_website.h"

#include <httplib.h>

#include <cstdlib>
#include <thread>

namespace quillset_desktop::testing {

struct FakeWebsite::Server {
  httplib::Server http;
  std::thread thread;
  int port = -1;
};

namespace {

// httplib's path has no query. The Authorization value is set only when the header exists, so a
// missing header and an empty one stay apart.
WebRequest recorded(const httplib::Request& request) {
  WebRequest seen{request.method, request.path, {}, std::nullopt, request.get_header_value("Content-Type"),
                  request.body};
  for (const auto& [name, value] : request.params) seen.query.emplace_back(name, value);
  if (request.has_header("Authorization")) seen.authorization = request.get_header_value("Authorization");
  return seen;
}

}  // namespace

// Takes the first match, so an empty value and a missing parameter both give "".
std::string WebRequest::param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

WebAnswer WebAnswer::redirect(std::string location, int status) {
  WebAnswer answer(status);
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

// The lambda runs at once and binds any free loopback port, so the delegated constructor always
// gets a bound server.
FakeWebsite::FakeWebsite() : FakeWebsite([] {
  auto bound = std::make_unique<Server>();
  bound->port = bound->http.bind_to_any_port("127.0.0.1");
  if (bound->port <= 0) std::abort();  // a loopback port the system picks is always there
  return bound;
}(), {}) {}

std::unique_ptr<FakeWebsite> FakeWebsite::on_port(int port, std::string& error,
                                                  const std::function<void(FakeWebsite&)>& setup) {
  auto bound = std::make_unique<Server>();
  // On failure no thread has started, and only the unbound server is dropped.
  if (!bound->http.bind_to_port("127.0.0.1", port)) {
    error = "cannot bind 127.0.0.1:" + std::to_string(port);
    return nullptr;
  }
  bound->port = port;
  // Uses plain new because the constructor is private and make_unique cannot reach it.
  return std::unique_ptr<FakeWebsite>(new FakeWebsite(std::move(bound), setup));
}

FakeWebsite::FakeWebsite(std::unique_ptr<Server> bound, const std::function<void(FakeWebsite&)>& setup)
    : m_server(std::move(bound)) {
  // The listener is copied under the lock but called outside it, so it may call back into this
  // website without deadlocking.
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    const WebRequest seen = recorded(request);
    const WebAnswer answer = serve(seen);
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    // An empty body sends no content and no Content-Type.
    if (!answer.body.empty()) response.set_content(answer.body, answer.content_type);
    std::function<void(const WebRequest&, int)> answered;
    {
      std::lock_guard lock(m_mutex);
      answered = m_answered;
    }
    if (answered) answered(seen, answer.status);
  };
  // The ".*" patterns send every path to one handler, so routing lives in m_routes.
  m_server->http.Get(".*", handler);
  m_server->http.Post(".*", handler);
  m_server->http.Put(".*", handler);
  m_server->http.Patch(".*", handler);
  m_server->http.Delete(".*", handler);
  // Setup runs before listening, so an early client on a fixed port never meets an unscripted 404.
  if (setup) setup(*this);
  m_server->thread = std::thread([http = &m_server->http] { http->listen_after_bind(); });
  while (!m_server->http.is_running()) std::this_thread::yield();
}

FakeWebsite::~FakeWebsite() {
  {
    std::lock_guard lock(m_mutex);
    // Setting the closing flag and waking lets held handlers answer. Without it they would never
    // return.
    m_closing = true;
  }
  m_changed.notify_all();
  m_server->http.stop();
  m_server->thread.join();
}

int FakeWebsite::port() const { return m_server->port; }

std::string FakeWebsite::url() const { return "http://127.0.0.1:" + std::to_string(m_server->port); }

void FakeWebsite::answer(std::string_view method, std::string_view path, WebAnswer answer) {
  script(method, path, [answer = std::move(answer)](const WebRequest&) { return answer; });
}

void FakeWebsite::script(std::string_view method, std::string_view path, Script script) {
  std::lock_guard lock(m_mutex);
  m_routes.insert_or_assign({std::string(method), std::string(path)}, std::move(script));
}

void FakeWebsite::hold(std::string_view path) {
  std::lock_guard lock(m_mutex);
  m_held.emplace(path);
}

void FakeWebsite::release(std::string_view path) {
  {
    std::lock_guard lock(m_mutex);
    // The held paths form a set, so one release undoes any number of holds.
    if (auto it = m_held.find(path); it != m_held.end()) m_held.erase(it);
  }
  m_changed.notify_all();
}

std::vector<WebRequest> FakeWebsite::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<WebRequest> FakeWebsite::requests(std::string_view path) const {
  std::lock_guard lock(m_mutex);
  std::vector<WebRequest> out;
  for (const auto& request : m_requests) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

// Copies the matching requests only to count them.
std::size_t FakeWebsite::count(std::string_view path) const { return requests(path).size(); }

bool FakeWebsite::wait_for_requests(std::string_view path, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // Held requests count too, since serve records them before waiting.
  return m_changed.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& request : m_requests) seen += request.path == path ? 1 : 0;
    return seen >= count;
  });
}

void FakeWebsite::on_answered(std::function<void(const WebRequest&, int status)> listener) {
  std::lock_guard lock(m_mutex);
  m_answered = std::move(listener);
}

WebAnswer FakeWebsite::serve(WebRequest request) {
  Script script;
  {
    std::unique_lock lock(m_mutex);
    // Recording comes first, so wait_for_requests sees a request that is still held.
    m_requests.push_back(request);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_closing || !m_held.contains(request.path); });
    // The script is copied under the lock so a concurrent script() cannot destroy it mid-call. It
    // runs unlocked so requests proceed in parallel.
    if (auto it = m_routes.find(std::pair(request.method, request.path)); it != m_routes.end()) script = it->second;
  }
  if (!script) return WebAnswer(404);
  return script(request);
}

}  // namespace quillset_desktop::testing
