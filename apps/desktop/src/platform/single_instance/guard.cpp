#include "platform/single_instance/guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/single_instance/siphash.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::platform::single_instance {
namespace {

constexpr std::string_view kProgramTarget = "quillset_desktop";

std::string errno_text(int error) { return std::system_category().message(error); }

// nullopt when the path does not fit a socket address.
std::optional<sockaddr_un> address_of(const RawPath& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path) || path.find('\0') != RawPath::npos) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// True when the process at the other end of `fd` runs as our user.
bool peer_is_our_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials)) {
    return false;
  }
  return credentials.uid == ::geteuid();
}

// How long a copy waits for its turn at the guard's lock. The holder may be
// stuck or hostile; past the limit the copy goes on as if it were alone.
constexpr auto kLockLimit = std::chrono::milliseconds(3000);

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "regular_file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symlink";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  return "other";
}

// Something at the path that cannot be a copy of ours: said once, then the
// guard goes on to remove it and bind.
void log_not_ours(const RawPath& path, std::string_view found, std::string_view detail) {
  QLOG_WARN(kLogTarget, "The single-instance path does not hold a socket of ours; taking it over",
            field("operation", "single_instance_probe"), display_field("socket", path), field("found", found),
            field("detail", detail));
}

// Connects to the socket at `path`; true when a copy of ours listens there.
// The path is looked at without following it first: only a socket file of
// our own user can be ours, and a symlink may point anywhere.
//
// A Unix stream connect never waits for the listener: the kernel queues the
// connection on the listener's backlog at once, or, without blocking, refuses
// it with EAGAIN when that backlog is full. So the answer is whether a copy
// of ours still listens, not whether it is alive: one that is stopped
// (SIGSTOP) or stuck but keeps its socket open counts as running, and this
// copy exits without a window; a full backlog does not count, and this copy
// takes the path over. The connect is non-blocking for that second case
// alone, which would otherwise wait for the backlog to drain.
bool another_copy_answers(const RawPath& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    const int error = errno;
    QLOG_DEBUG(kLogTarget, "Nothing at the single-instance path", field("operation", "single_instance_probe"),
               display_field("socket", path), display_field("error", errno_text(error)));
    return false;
  }
  if (!S_ISSOCK(info.st_mode)) {
    log_not_ours(path, kind_of(info.st_mode), fmt::format("owner uid {}", info.st_uid));
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    log_not_ours(path, "socket_of_another_user", fmt::format("owner uid {}", info.st_uid));
    return false;
  }
  const auto address = address_of(path);
  if (!address) return false;
  const quillset::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return false;
  const int fd = socket.get();
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    if (error == EAGAIN) {
      // A copy of ours takes every connection as it comes, so a backlog that
      // is full belongs to something else, or to a copy that has not accepted
      // for a long while.
      log_not_ours(path, "socket_backlog_full", errno_text(error));
    } else {
      QLOG_DEBUG(kLogTarget, "Nobody answers at the single-instance path", field("operation", "single_instance_probe"),
                 display_field("socket", path), display_field("error", errno_text(error)));
    }
    return false;
  }
  // A listener of another user is not a copy of ours: someone may have taken
  // the predictable name first. We then go on to bind rather than exiting on
  // a stranger's word.
  if (!peer_is_our_user(fd)) {
    log_not_ours(path, "listener_of_another_user", "the peer's credentials name another user");
    return false;
  }
  return true;
}

// Holds an exclusive flock(2) on the guard's lock file while it lives, so
// that copies started at the same instant take turns through connect /
// remove / bind: without it, a copy whose connect failed a moment before
// another one bound would remove that copy's fresh socket and bind its own,
// and both would run. The file is never removed: a copy that removed it
// could leave the next two locking different files. It lives where only our
// user can write (lock_path), and only a regular file of our own user is
// locked; anything else, a file that cannot be created, or a turn that does
// not come within its limit leaves the sequence unlocked, as it would be
// without the lock, rather than stopping the start.
class GuardLock {
 public:
  explicit GuardLock(const RawPath& path) {
    quillset::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file) {
      const int error = errno;
      QLOG_DEBUG(kLogTarget, "Could not open the single-instance lock; going on unlocked",
                 field("operation", "single_instance_lock"), display_field("lock", path),
                 display_field("error", errno_text(error)));
      return;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
    const auto deadline = std::chrono::steady_clock::now() + kLockLimit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (std::chrono::steady_clock::now() >= deadline) {
        QLOG_WARN(kLogTarget, "The single-instance lock was not free in time; going on unlocked",
                  field("operation", "single_instance_lock"), display_field("lock", path));
        return;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    m_file = std::move(file);
  }

  // Closing the descriptor releases the lock.
  void release() noexcept { m_file.reset(); }

 private:
  quillset::UniqueFd m_file;
};

// Binds and listens at `path`; the listening descriptor or errno.
quillset::Result<quillset::UniqueFd, int> bind_and_listen(const RawPath& path) {
  const auto address = address_of(path);
  if (!address) return quillset::Unexpected(ENAMETOOLONG);
  quillset::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return quillset::Unexpected(errno);
  const int fd = socket.get();
  // errno is read before the socket is closed on the way out.
  const auto fail = [] { return quillset::Unexpected(errno); };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return fail();
  // Only our user may connect. Nobody can connect before listen(), so there
  // is no window in which the file is open to others.
  if (::chmod(path.c_str(), 0600) != 0) return fail();
  // The kernel clamps the backlog to the system's limit (net.core.somaxconn).
  if (::listen(fd, INT_MAX) != 0) return fail();
  return socket;
}

}  // namespace

namespace detail {

std::string settings_dir_message(std::string_view settings_dir) {
  std::string message;
  std::uint64_t counter = 0;
  std::size_t start = 0;
  while (start <= settings_dir.size()) {
    auto slash = settings_dir.find('/', start);
    if (slash == std::string_view::npos) slash = settings_dir.size();
    const std::string_view component = settings_dir.substr(start, slash - start);
    // "." is skipped only after a "/"; at the very start of the path it is a
    // component like any other, so "./a" and "a" stay apart.
    const bool after_slash = start > 0;
    if (!component.empty() && !(component == "." && after_slash)) {
      message.append(component);
      counter = std::rotr(counter + component.size(), 2);
    }
    start = slash + 1;
  }
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((counter >> (8 * i)) & 0xff));
  return message;
}

}  // namespace detail

std::uint64_t settings_dir_hash(std::string_view settings_dir) {
  return siphash_1_3(SipKey{}, detail::settings_dir_message(settings_dir));
}

RawPath socket_path(std::string_view settings_dir) {
  return fmt::format("/tmp/quillset-plyx-{:016x}.sock", settings_dir_hash(settings_dir));
}

RawPath lock_path(std::string_view settings_dir, const std::optional<RawPath>& runtime_dir) {
  // XDG_RUNTIME_DIR is trusted only as freedesktop defines it: absolute,
  // ours, and closed to everyone else.
  struct stat info {};
  if (runtime_dir && runtime_dir->starts_with('/') && ::stat(runtime_dir->c_str(), &info) == 0 &&
      S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700) {
    RawPath path = *runtime_dir;
    if (!path.ends_with('/')) path += '/';
    return path + fmt::format("quillset-plyx-{:016x}.lock", settings_dir_hash(settings_dir));
  }
  RawPath path(settings_dir);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path + "single-instance.lock";
}

RawPath lock_path(std::string_view settings_dir) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  return lock_path(settings_dir, runtime_dir != nullptr ? std::optional<RawPath>(runtime_dir) : std::nullopt);
}

std::optional<SocketFileId> socket_file_id(const RawPath& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return SocketFileId{info.st_dev, info.st_ino};
}

quillset::Result<Guarded, ListenerSpawnError> run_single_instance_guard(const RawPath& socket_path,
                                                                        const RawPath& lock_path, PingSender pings) {
  // Held until the socket listens (or could not be bound): a copy that gets
  // the lock after us connects to our socket and hands over.
  GuardLock lock(lock_path);
  if (another_copy_answers(socket_path)) {
    lock.release();
    pings.reset();
    QLOG_INFO(kProgramTarget, "Another Quillset instance is running; activating it and exiting",
              field("operation", "single_instance"), field("outcome", "already_running"));
    return Guarded{GuardOutcome::AnotherCopyAnswered, {}};
  }

  // Nobody of ours answered: clear what a copy that ended without cleaning up left behind.
  (void)::unlink(socket_path.c_str());

  auto listener = bind_and_listen(socket_path);
  lock.release();
  if (!listener) {
    pings.reset();
    QLOG_WARN(kLogTarget, "Could not bind single-instance socket; continuing without the guard",
              field("operation", "single_instance_bind"), display_field("socket", socket_path),
              display_field("error", errno_text(listener.error())));
    return Guarded{GuardOutcome::Unavailable, {}};
  }

  quillset::UniqueFd second(::fcntl(listener->get(), F_DUPFD_CLOEXEC, 0));
  try {
    std::thread(single_instance_accept_loop, std::move(*listener), std::move(pings)).detach();
  } catch (const std::system_error& error) {
    return quillset::Unexpected(ListenerSpawnError{error.code().message()});
  }
  QLOG_INFO(kLogTarget, "Single-instance socket bound", field("operation", "single_instance_bind"),
            display_field("socket", socket_path));
  return Guarded{GuardOutcome::Bound, ListenerStop(std::move(second))};
}

void ListenerStop::stop() noexcept {
  if (!m_listener) return;
  (void)::shutdown(m_listener.get(), SHUT_RDWR);
  m_listener.reset();
}

void remove_socket_file_if_ours(const RawPath& socket_path, const RawPath& lock_path, const SocketFileId& bound) {
  GuardLock lock(lock_path);
  if (socket_file_id(socket_path) == bound) {
    (void)::unlink(socket_path.c_str());
    return;
  }
  QLOG_DEBUG(kLogTarget, "The single-instance path no longer holds our socket; leaving it alone",
             field("operation", "single_instance_cleanup"), display_field("socket", socket_path));
}

void single_instance_accept_loop(quillset::UniqueFd listener, PingSender pings) {
  for (;;) {
    const quillset::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EINTR) continue;
      break;
    }
    // The connection itself is the message: nothing is read or written.
    const bool ours = peer_is_our_user(connection.get());
    const bool delivered = !ours || pings.send(Ping{});
    if (!delivered) break;
  }
}

}  // namespace quillset_desktop::platform::single_instance
