#pragma once
// Whole writes to a descriptor whose other end someone else holds (standard
// error): when that is a pipe or a stream socket whose reader has gone, the
// write fails with EPIPE instead of raising SIGPIPE, which would end the
// process. The process's signal disposition is left as it is, so programs
// it starts and libraries that rely on SIGPIPE see no change; a write to a
// pipe blocks the signal for the writing thread alone, and takes back only
// the SIGPIPE that this write raised.

#include <sys/types.h>

#include <chrono>
#include <string_view>

namespace quillset::logging {

// How long a one-off message waits for a reader that does not read.
inline constexpr std::chrono::milliseconds kOneOffWriteLimit{100};

class FdWriter {
 public:
  // Looks once at what `fd` is; the descriptor is not owned or closed.
  explicit FdWriter(int fd) noexcept;

  // Writes all of `bytes`, retrying short and interrupted writes. False when
  // a write failed (the rest is lost); never raises SIGPIPE. Blocks for as
  // long as the reader takes, on a description that does not block too (it
  // waits for room): for a thread of its own.
  bool write_all(std::string_view bytes) const noexcept;

  // The same, but gives up once `limit` has passed: it writes only what the
  // descriptor says it takes without waiting (at most PIPE_BUF bytes after
  // each poll), so that a reader that has stopped reading (a full pipe)
  // cannot hold the caller. False when not everything was written. On a
  // description that blocks, another writer that takes the room between
  // the poll and the write still holds it there: standard error is given
  // one that does not (quillset/base/standard_error.h).
  bool write_all_within(std::string_view bytes, std::chrono::milliseconds limit) const noexcept;

 private:
  enum class Kind { Plain, Pipe, Socket };

  // One write(2) or send(2) of `bytes`, without SIGPIPE; errno as it left
  // it. `wait` false: a socket's send does not wait for room.
  ssize_t write_once(std::string_view bytes, bool wait) const noexcept;

  int m_fd;
  Kind m_kind;
};

// FdWriter(fd).write_all_within(bytes, kOneOffWriteLimit): for one-off
// messages (fatal failures, the logging facility's own trouble), which may
// come before or without the log writers and must never hang the process on
// a standard error that nobody reads.
bool write_all_no_sigpipe(int fd, std::string_view bytes) noexcept;

}  // namespace quillset::logging
