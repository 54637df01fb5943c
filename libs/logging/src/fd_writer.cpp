#include "quillset/logging/fd_writer.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace quillset::logging {
namespace {

// SIGPIPE blocked for this thread while the guard lives. A SIGPIPE that the
// guarded write raised is taken back before the old mask returns; one that
// was pending before (the thread had it blocked already) is left alone.
class SigpipeBlock {
 public:
  SigpipeBlock() noexcept {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    m_blocked = ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    if (m_blocked && sigismember(&m_old, SIGPIPE) == 1) m_pending_before = is_pending();
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  // After a write that failed with EPIPE.
  void discard_raised() noexcept {
    if (!m_blocked || m_pending_before || !is_pending()) return;
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&m_pipe, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }

  ~SigpipeBlock() {
    if (m_blocked) ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }

 private:
  bool is_pending() const noexcept {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }

  sigset_t m_pipe;
  sigset_t m_old;
  bool m_blocked = false;
  bool m_pending_before = false;
};

}  // namespace

FdWriter::FdWriter(int fd) noexcept : m_fd(fd), m_kind(Kind::Plain) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  if (S_ISSOCK(info.st_mode)) {
    m_kind = Kind::Socket;
  } else if (S_ISFIFO(info.st_mode)) {
    m_kind = Kind::Pipe;
  }
}

ssize_t FdWriter::write_once(std::string_view bytes, bool wait) const noexcept {
  if (m_kind == Kind::Socket) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
  }
  if (m_kind == Kind::Pipe) {
    SigpipeBlock block;
    const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EPIPE) block.discard_raised();
    return written;
  }
  return ::write(m_fd, bytes.data(), bytes.size());
}

bool FdWriter::write_all(std::string_view bytes) const noexcept {
  const int saved_errno = errno;
  bool ok = true;
  while (!bytes.empty()) {
    const ssize_t written = write_once(bytes, true);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A description that does not block (standard error's own): this
        // thread waits for room instead. A reader that has gone shows as
        // POLLERR, and the next write fails with EPIPE.
        pollfd room{m_fd, POLLOUT, 0};
        if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      }
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  errno = saved_errno;
  return ok;
}

bool FdWriter::write_all_within(std::string_view bytes, std::chrono::milliseconds limit) const noexcept {
  using std::chrono::steady_clock;
  const int saved_errno = errno;
  const auto deadline = steady_clock::now() + limit;
  bool ok = true;
  while (!bytes.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd ready{m_fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & POLLNVAL) != 0) {
      ok = false;
      break;
    }
    // A reader that has gone shows as POLLERR: the write below fails with
    // EPIPE. A pipe that polls writable had room for PIPE_BUF bytes, so a
    // write no larger does not block (a socket is told not to wait at all)
    // unless another writer took the room first; on a description that does
    // not block (standard error's own) that is only "not now", and the next
    // poll waits for room again within the limit.
    const ssize_t written = write_once(bytes.substr(0, std::min<std::size_t>(bytes.size(), PIPE_BUF)), false);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  errno = saved_errno;
  return ok;
}

bool write_all_no_sigpipe(int fd, std::string_view bytes) noexcept {
  return FdWriter(fd).write_all_within(bytes, kOneOffWriteLimit);
}

}  // namespace quillset::logging
