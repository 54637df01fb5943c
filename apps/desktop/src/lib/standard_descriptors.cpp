#include "lib/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "quillset/base/unique_fd.h"

namespace quillset_desktop {

void make_standard_descriptors_safe() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since the lower ones are open
    // by now; anything else is moved there. Not close-on-exec: programs this
    // one starts get safe standard descriptors too.
    quillset::UniqueFd null_file(::open("/dev/null", O_RDWR));
    if (!null_file) return;
    if (null_file.get() == fd) {
      (void)null_file.release();  // it is that standard descriptor now
      continue;
    }
    (void)::dup2(null_file.get(), fd);
  }
}

}  // namespace quillset_desktop
