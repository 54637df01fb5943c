#pragma once
// A real HTTP server on 127.0.0.1 and a port the system picks, running on its
// own thread for the life of the object: the website (or a redirect target)
// in tests. Register handlers on `server()` before calling `start()`.

#include <httplib.h>

#include <string>
#include <thread>

namespace quillset::http::testing {

class LocalServer {
 public:
  LocalServer() = default;
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  ~LocalServer() { stop(); }

  httplib::Server& server() { return m_server; }

  // Binds, starts serving and waits until the server accepts connections.
  void start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }

  void stop() {
    if (!m_thread.joinable()) return;
    m_server.stop();
    m_thread.join();
  }

  int port() const { return m_port; }
  // "http://127.0.0.1:<port>", no trailing "/".
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = -1;
};

}  // namespace quillset::http::testing
