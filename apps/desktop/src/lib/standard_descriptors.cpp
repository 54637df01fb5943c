#include "lib/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillset_desktop {

void make_standard_descriptors_safe() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since the lower ones are open
    // by now; anything else is moved there. Not close-on-exec: programs this
    // one starts get safe standard descriptors too.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) return;
    if (null_fd != fd) {
      (void)::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

}  // namespace quillset_desktop
