#include "quillset/base/time_slice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quillset {

void ask_for_a_short_time_slice() noexcept {
  // The kernel's struct sched_attr (its first version), which no libc header
  // declares without clashing with <sched.h>.
  struct {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
  } attributes{};
  attributes.size = sizeof attributes;
  attributes.sched_policy = SCHED_OTHER;
  const int saved_errno = errno;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) {
    attributes.sched_nice = nice;
    attributes.sched_runtime = 100'000;  // ns: the least the kernel takes
    (void)::syscall(SYS_sched_setattr, 0, &attributes, 0);
  }
  errno = saved_errno;
}

}  // namespace quillset
