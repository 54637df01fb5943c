#include "account/auth_handoff/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "quillset/base/text.h"

namespace quillset_desktop::account::auth_handoff::detail {

namespace {

constexpr int kBacklog = 128;
constexpr std::size_t kReadSize = 512;
// A head must show its blank line within the first 4096 bytes; otherwise the read stops and the
// request is rejected as incomplete.
constexpr std::size_t kHeadLimit = 4096;
constexpr std::string_view kTerminator = "\r\n\r\n";

// The text is the system's message for the error, followed by "(os error N)".
std::string os_error_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

HandoffError os_failure(int error) { return HandoffError::callback_server(os_error_text(error)); }

// Elapsed time is truncated to whole seconds. With a 2 s limit, 1.9 s counts as 1 and is not yet
// reached, while 2.0 s is.
bool limit_reached(std::chrono::steady_clock::time_point since, std::chrono::seconds limit) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
  return whole >= limit;
}

// Splits a duration into seconds and microseconds. For example, 50 ms gives 0 s and 50000 µs, and
// 2 s gives 2 s and 0 µs.
timeval to_timeval(std::chrono::microseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(d.count() % 1'000'000);
  return tv;
}

}  // namespace

quillset::Result<Listener, HandoffError> open_loopback_listener() {
  Listener listener;
  // The descriptor is wrapped before it is checked, so every early return below closes it.
  listener.socket = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = listener.socket.get();
  if (fd < 0) return quillset::Unexpected(os_failure(errno));

  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return quillset::Unexpected(os_failure(errno));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which getsockname reports afterwards.
  address.sin_port = htons(0);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return quillset::Unexpected(os_failure(errno));
  }
  if (::listen(fd, kBacklog) != 0) return quillset::Unexpected(os_failure(errno));

  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode makes accept4 return EAGAIN instead of waiting, which is what lets the loop
  // see cancel and the time limit.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return quillset::Unexpected(os_failure(errno));

  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return quillset::Unexpected(os_failure(errno));
  }
  listener.port = ntohs(bound.sin_port);
  return listener;
}

quillset::Result<Socket, HandoffError> wait_for_connection(const Listener& listener, const std::atomic<bool>& cancel,
                                                         std::chrono::steady_clock::time_point t_wait,
                                                         const WorkerLimits& limits) {
  while (true) {
    // The limit is checked before each accept, so a connection still queued when the wait expires
    // is not taken.
    if (limit_reached(t_wait, limits.connection_wait)) return quillset::Unexpected(HandoffError::timed_out());

    int fd = -1;
    // An accept interrupted by a signal is retried at once.
    do {
      fd = ::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return Socket(fd);

    if (errno != EAGAIN && errno != EWOULDBLOCK) return quillset::Unexpected(os_failure(errno));
    // sleep_for resumes after a signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Cancel is checked only after a failed accept and the sleep, so a connection already queued
    // is returned even when cancel is set.
    if (cancel.load()) return quillset::Unexpected(HandoffError::cancelled());
  }
}

quillset::Result<std::string, HandoffError> read_request_line(const Socket& connection, const std::atomic<bool>& cancel,
                                                            const WorkerLimits& limits) {
  const int fd = connection.get();
  const int flags = ::fcntl(fd, F_GETFL);
  // Clears O_NONBLOCK in case the accepted socket has it, so that recv waits up to the SO_RCVTIMEO
  // time rather than returning at once.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return quillset::Unexpected(os_failure(errno));
  const timeval receive = to_timeval(std::chrono::milliseconds(50));
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0) {
    return quillset::Unexpected(os_failure(errno));
  }
  // The 2 s send timeout bounds each send in write_all when the browser stops reading.
  const timeval send = to_timeval(std::chrono::seconds(2));
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0) {
    return quillset::Unexpected(os_failure(errno));
  }

  const auto t_conn = std::chrono::steady_clock::now();
  std::string buffer;
  buffer.reserve(kHeadLimit);
  bool complete = false;
  while (true) {
    if (cancel.load()) return quillset::Unexpected(HandoffError::cancelled());
    if (limit_reached(t_conn, limits.head_age)) return quillset::Unexpected(HandoffError::timed_out());

    char piece[kReadSize];
    // The break when the buffer reaches kHeadLimit keeps want above zero, and want never lets the
    // buffer grow past the limit.
    const std::size_t want = std::min(kReadSize, kHeadLimit - buffer.size());
    const ssize_t got = ::recv(fd, piece, want, 0);
    if (got < 0) {
      // A signal landing in the read is treated like the 50 ms time-out: one
      // more pass, so that the limits are still checked.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT || errno == EINTR) {
        if (buffer.size() == kHeadLimit) break;
        continue;
      }
      return quillset::Unexpected(os_failure(errno));
    }
    // A peer that closes before the blank line leaves complete false, and the head is rejected
    // below.
    if (got == 0) break;  // the peer closed its side
    buffer.append(piece, static_cast<std::size_t>(got));
    // The whole buffer is searched each time, so a terminator split across two reads is still
    // found.
    if (buffer.size() >= kTerminator.size() && buffer.find(kTerminator) != std::string::npos) {
      complete = true;
      break;
    }
    if (buffer.size() == kHeadLimit) break;
  }

  const std::size_t end = buffer.find(kTerminator);
  // Here complete is false only when no terminator arrived, whether the read stopped on close or
  // on the 4096-byte cap.
  if (!complete && end == std::string::npos) {
    return quillset::Unexpected(HandoffError::exchange("Incomplete callback request"));
  }
  const std::string_view head = std::string_view(buffer).substr(0, end);
  // The line runs up to the first LF and keeps any CR; a head with no LF is taken whole as the
  // line.
  const std::string_view line = head.substr(0, head.find('\n'));
  // Only the request line must be valid UTF-8; the header bytes after it are never checked.
  if (!quillset::text::is_valid_utf8(line)) {
    return quillset::Unexpected(HandoffError::exchange("Invalid callback request"));
  }
  return std::string(line);
}

quillset::Result<void, HandoffError> write_all(const Socket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE as an error instead of a SIGPIPE that would end
    // the process.
    const ssize_t sent = ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return quillset::Unexpected(os_failure(errno));
    }
    // A send that makes no progress fails, so the loop cannot spin forever.
    if (sent == 0) return quillset::Unexpected(HandoffError::callback_server("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace quillset_desktop::account::auth_handoff::detail
