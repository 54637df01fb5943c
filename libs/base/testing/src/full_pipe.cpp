#include "quillset/base/testing/full_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillset::testing {

quillset::Result<FullPipe, std::string> make_full_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return quillset::Unexpected(std::string("pipe2: ") + std::strerror(errno));
  FullPipe pipe{quillset::UniqueFd(ends[0]), quillset::UniqueFd(ends[1])};
  const int fd = pipe.write_end.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return quillset::Unexpected(std::string("fcntl: ") + std::strerror(errno));
  }
  // Whole pages until no page is free, then single bytes into what the last
  // page has left, so that even a one-byte write finds no room.
  static const char kPage[4096] = {};
  for (const std::size_t size : {sizeof kPage, std::size_t{1}}) {
    while (::write(fd, kPage, size) > 0) {
    }
    if (errno != EAGAIN) return quillset::Unexpected(std::string("filling the pipe: ") + std::strerror(errno));
  }
  if (::fcntl(fd, F_SETFL, flags) != 0) return quillset::Unexpected(std::string("fcntl: ") + std::strerror(errno));
  return pipe;
}

}  // namespace quillset::testing
