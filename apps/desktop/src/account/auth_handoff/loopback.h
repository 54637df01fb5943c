#pragma once
// The loopback side of a sign-in: a listener on 127.0.0.1 with a port the
// system picks, polled so that the cancel flag and the time limits are seen
// within 50 ms, and the one connection whose request head it reads and answers.
// Plumbing of the handoff worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/auth_handoff/handoff_error.h"
#include "quillset/base/result.h"
#include "quillset/base/unique_fd.h"

namespace quillset_desktop::account::auth_handoff::detail {

// Limits in whole seconds: a limit counts as reached once that many whole
// seconds have passed.
struct WorkerLimits {
  std::chrono::seconds connection_wait{300};  // since the sign-in URL was sent
  std::chrono::seconds head_age{2};           // since the connection was accepted
};

using Socket = quillset::UniqueFd;

struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

// Close-on-exec, address reuse, backlog 128, non-blocking.
[[nodiscard]] quillset::Result<Listener, HandoffError> open_loopback_listener();

// The first connection; never accepts a second one.
[[nodiscard]] quillset::Result<Socket, HandoffError> wait_for_connection(const Listener& listener,
                                                                       const std::atomic<bool>& cancel,
                                                                       std::chrono::steady_clock::time_point t_wait,
                                                                       const WorkerLimits& limits);

// The request line of the connection's head (valid UTF-8, CR included when
// the line ended in CR LF).
[[nodiscard]] quillset::Result<std::string, HandoffError> read_request_line(const Socket& connection,
                                                                          const std::atomic<bool>& cancel,
                                                                          const WorkerLimits& limits);

// Writes the whole answer in one piece, never raising SIGPIPE.
[[nodiscard]] quillset::Result<void, HandoffError> write_all(const Socket& connection, std::string_view bytes);

}  // namespace quillset_desktop::account::auth_handoff::detail
