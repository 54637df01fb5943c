#pragma once
// Whole writes to a descriptor whose other end someone else holds (standard
// error): when that is a pipe or a stream socket whose reader has gone, the
// write fails with EPIPE instead of raising SIGPIPE, which would end the
// process. The process's signal disposition is left as it is, so programs
// it starts and libraries that rely on SIGPIPE see no change; a write to a
// pipe blocks the signal for the writing thread alone, and takes back only
// the SIGPIPE that this write raised.

#include <string_view>

namespace quillset::logging {

class FdWriter {
 public:
  // Looks once at what `fd` is; the descriptor is not owned or closed.
  explicit FdWriter(int fd) noexcept;

  // Writes all of `bytes`, retrying short and interrupted writes. False when
  // a write failed (the rest is lost); never raises SIGPIPE.
  bool write_all(std::string_view bytes) const noexcept;

 private:
  enum class Kind { Plain, Pipe, Socket };

  int m_fd;
  Kind m_kind;
};

// FdWriter(fd).write_all(bytes): for one-off messages (fatal failures).
bool write_all_no_sigpipe(int fd, std::string_view bytes) noexcept;

}  // namespace quillset::logging
