// Preloaded into both programs of the window benchmark: wraps the poll
// function of GLib's default main context, which is the UI thread's loop in
// both, so every iteration's busy time is counted the same way in each, with
// nothing added to either program's own code.
#include "main_loop_probe.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

quillset_bench::ProbeRecord* g_record = nullptr;
std::uint64_t g_last_return_ns = 0;

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

void count(std::uint64_t busy_ns) {
  auto* r = g_record;
  __atomic_add_fetch(&r->iterations, 1, __ATOMIC_RELAXED);
  __atomic_add_fetch(&r->busy_ns, busy_ns, __ATOMIC_RELAXED);
  if (busy_ns > __atomic_load_n(&r->longest_ns, __ATOMIC_RELAXED)) {
    __atomic_store_n(&r->longest_ns, busy_ns, __ATOMIC_RELAXED);
  }
  int bucket = 0;
  while (bucket < quillset_bench::probe_bucket_count - 1 &&
         busy_ns > quillset_bench::probe_bucket_us[bucket] * 1000ULL) {
    ++bucket;
  }
  __atomic_add_fetch(&r->buckets[bucket], 1, __ATOMIC_RELAXED);
}

gint timed_poll(GPollFD* fds, guint count_fds, gint timeout) {
  const std::uint64_t entered = now_ns();
  if (g_last_return_ns != 0) count(entered - g_last_return_ns);
  const gint result = g_poll(fds, count_fds, timeout);
  g_last_return_ns = now_ns();
  return result;
}

__attribute__((constructor)) void install() {
  const char* path = std::getenv(quillset_bench::probe_env);
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, sizeof(quillset_bench::ProbeRecord)) != 0) {
    ::close(fd);
    return;
  }
  void* mapped = ::mmap(nullptr, sizeof(quillset_bench::ProbeRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return;
  g_record = static_cast<quillset_bench::ProbeRecord*>(mapped);
  g_main_context_set_poll_func(g_main_context_default(), timed_poll);
}

}  // namespace
