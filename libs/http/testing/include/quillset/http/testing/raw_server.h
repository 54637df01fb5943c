#pragma once
// A loopback TCP server that answers one connection with bytes a test writes
// out byte for byte: a head and then nothing, a body cut off, a broken chunk.
// It reads the request (its head and a Content-Length body) first and keeps
// it as it came, writes the answer, and then closes at once or holds the
// connection open until `release()`, so a test can see what the client made
// of a stalled answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quillset::http::testing {

class RawServer {
 public:
  enum class Then { Close, Hold };

  RawServer(std::string answer, Then then) : m_answer(std::move(answer)), m_then(then) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0) {
      std::abort();
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve_one(); });
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  ~RawServer() {
    release();
    ::shutdown(m_listener, SHUT_RDWR);  // ends an accept still waiting
    m_thread.join();
    ::close(m_listener);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Whether the server has closed the connection (a held one only after `release()`).
  bool closed() {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

  // Whether the request has come in within `timeout`.
  bool wait_for_request(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_requested; });
  }

  // The request exactly as it was read; empty until it has come in.
  std::string request() {
    std::lock_guard lock(m_mutex);
    return m_request;
  }

  // Lets a held connection close; waits until it is closed.
  void release() {
    std::unique_lock lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_closed || !m_accepted; });
  }

 private:
  void serve_one() {
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(m_mutex);
      m_accepted = true;
    }
    std::string request = read_request(fd);
    {
      std::lock_guard lock(m_mutex);
      m_request = std::move(request);
      m_requested = true;
    }
    m_changed.notify_all();
    for (std::size_t sent = 0; sent < m_answer.size();) {
      const ssize_t n = ::send(fd, m_answer.data() + sent, m_answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::unique_lock lock(m_mutex);
    if (m_then == Then::Hold) m_changed.wait(lock, [this] { return m_released; });
    ::close(fd);
    m_closed = true;
    m_changed.notify_all();
  }

  static std::string read_request(int fd) {
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    while (true) {
      if (head_end != std::string::npos && request.size() >= head_end + 4 + body_length) return request;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return request;
      request.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
        std::string head = request.substr(0, head_end);
        for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
          body_length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        }
      }
    }
  }

  std::string m_answer;
  Then m_then;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_accepted = false;
  bool m_requested = false;
  bool m_released = false;
  bool m_closed = false;
  std::string m_request;
};

}  // namespace quillset::http::testing
