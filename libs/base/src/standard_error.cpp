#include "quillset/base/standard_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace quillset {
namespace {

std::atomic<int> g_started_with{STDERR_FILENO};

}  // namespace

void give_standard_error_a_description_of_its_own() noexcept {
  if (g_started_with.load() != STDERR_FILENO) return;
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) return;
  const bool terminal = S_ISCHR(info.st_mode) && ::isatty(STDERR_FILENO) == 1;
  if (!S_ISFIFO(info.st_mode) && !terminal) return;
  // Above the standard three, so that nothing that fills a gap there takes it.
  const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return;
  // O_NOCTTY: opening a terminal must not make it this process's controlling
  // one. A named FIFO whose reader has gone refuses the open (ENXIO); its
  // writes fail at once anyway.
  const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) {
    ::close(kept);
    return;
  }
  // dup2 leaves descriptor 2 without close-on-exec, as it was.
  const bool replaced = ::dup2(own, STDERR_FILENO) == STDERR_FILENO;
  ::close(own);
  if (!replaced) {
    ::close(kept);
    return;
  }
  g_started_with.store(kept);
}

int standard_error_started_with() noexcept { return g_started_with.load(); }

}  // namespace quillset
