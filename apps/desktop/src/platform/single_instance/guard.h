#pragma once
// Only one copy of the program runs per settings directory. The guard is a
// Unix stream socket in /tmp named after the settings directory: a copy that
// can connect to it hands over to the running one and exits; otherwise the
// copy binds the socket and a listener thread turns every connection into a
// ping, which the UI thread answers by bringing the window to the front.
//
// The path in /tmp is predictable, so both ends check who is on the other
// side: only a listener of our own user counts as "another copy", only a
// connection of our own user counts as a ping, and the socket file is 0600.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/raw_path.h"
#include "quillset/base/channel.h"
#include "quillset/base/result.h"
#include "quillset/base/unique_fd.h"

namespace quillset_desktop::platform::single_instance {

constexpr std::string_view kLogTarget = "quillset_desktop::platform::single_instance";

// One ping per accepted connection; it carries nothing.
struct Ping {};
using PingSender = quillset::Sender<Ping>;
using PingReceiver = quillset::Receiver<Ping>;

// The 64-bit hash of the settings directory's components (see detail), so
// that "/a/b", "/a/b/", "/a/./b" and "/a//b" name one socket.
std::uint64_t settings_dir_hash(std::string_view settings_dir);

// "/tmp/quillset-plyx-<16 lower-case hex digits of the hash>.sock".
RawPath socket_path(std::string_view settings_dir);

// The lock file that serialises the guard of copies starting at the same
// time, where only our user can write: "quillset-plyx-<hash>.lock" in the
// runtime directory when it is set, absolute, ours and 0700, else
// "single-instance.lock" in the settings directory. The second form reads
// XDG_RUNTIME_DIR itself.
RawPath lock_path(std::string_view settings_dir, const std::optional<RawPath>& runtime_dir);
RawPath lock_path(std::string_view settings_dir);

// Which file a path names (device and inode), when it is a socket: at exit a
// copy removes the socket file only if it still is the one it bound.
struct SocketFileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const SocketFileId&) const = default;
};
std::optional<SocketFileId> socket_file_id(const RawPath& path);

enum class GuardOutcome {
  AnotherCopyAnswered,  // exit with status 0, no window
  Bound,                // the listener thread is running
  Unavailable,          // run without the guard
};

// Ends the listener thread's accepting, from any thread: a listening socket
// that is shut down fails the accept that waits on it, and the thread then
// closes it and ends as on any accept failure. Holds a second descriptor of
// the socket, so the listener's own is never closed under it.
class ListenerStop {
 public:
  ListenerStop() = default;
  explicit ListenerStop(quillset::UniqueFd listener) : m_listener(std::move(listener)) {}
  // Idempotent; nothing once there is no listener.
  void stop() noexcept;

 private:
  quillset::UniqueFd m_listener;
};

struct Guarded {
  GuardOutcome outcome = GuardOutcome::Unavailable;
  ListenerStop listener;  // set when Bound
};

// The listener thread could not be started: a fatal start-up failure.
struct ListenerSpawnError {
  std::string reason;  // the system's text

  // "failed to spawn thread".
  std::string_view display() const { return "failed to spawn thread"; }
};

// Connects to `socket_path` or takes it over; `pings` goes to the listener
// thread, or is dropped (closing the channel) when there is none. Copies
// that run it at the same time take turns (the lock file), so exactly one
// of them binds and the others hand over to it. Only a socket file of our own
// user that takes the connection and whose listener runs as our user is a
// copy of ours; anything else at the path is removed (when we may) and bound over.
// The other copy is asked without blocking and without waiting for it to
// accept: a copy of ours that listens counts as running even when it is
// stopped or stuck, and one whose backlog is full does not. The turn at the
// lock is waited for a few seconds at most: its holder may be stuck or hostile.
[[nodiscard]] quillset::Result<Guarded, ListenerSpawnError> run_single_instance_guard(const RawPath& socket_path,
                                                                                      const RawPath& lock_path,
                                                                                      PingSender pings);

// Removes the socket file at `socket_path` while it still is `bound`, taking
// the guard's lock for it: a copy that starts meanwhile either still finds
// this one or binds its own socket, which is then left alone.
void remove_socket_file_if_ours(const RawPath& socket_path, const RawPath& lock_path, const SocketFileId& bound);

// The listener thread's body: accepts connections until accept fails for a
// reason other than a signal, or until the ping receiver is gone; the
// listener is closed at the end.
void single_instance_accept_loop(quillset::UniqueFd listener, PingSender pings);

namespace detail {
// The bytes the hash is taken over: each component ("." after a "/" and
// empty pieces skipped) in order, then the length counter, 8 bytes little-endian.
std::string settings_dir_message(std::string_view settings_dir);
}  // namespace detail

}  // namespace quillset_desktop::platform::single_instance
