// Preloaded into both programs of the window benchmark: wraps the poll
// function of GLib's default main context, which is the UI thread's loop in
// both, so every iteration's busy time is counted the same way in each, with
// nothing added to either program's own code.
#include "main_loop_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

quillset_bench::ProbeRecord* g_record = nullptr;
std::uint64_t g_last_return_ns = 0;
std::uint64_t g_last_return_cpu_ns = 0;
// The frame of this iteration: when its update and layout phases ended, and
// how long its layout and painting have taken so far.
std::uint64_t g_update_end_ns = 0;
std::uint64_t g_layout_end_ns = 0;
std::uint64_t g_layout_ns = 0;
std::uint64_t g_paint_ns = 0;
std::uint64_t g_iterations_since_lookup = 0;
bool g_hooked = false;

std::uint64_t clock_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t now_ns() { return clock_ns(CLOCK_MONOTONIC); }
// The frame's phases are timed in the UI thread's CPU time, so that on a
// loaded machine time spent waiting for a core is not counted as work.
std::uint64_t cpu_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }

void add(std::uint64_t& longest, std::uint64_t* buckets, std::uint64_t ns) {
  if (ns > __atomic_load_n(&longest, __ATOMIC_RELAXED)) __atomic_store_n(&longest, ns, __ATOMIC_RELAXED);
  int bucket = 0;
  while (bucket < quillset_bench::probe_bucket_count - 1 && ns > quillset_bench::probe_bucket_us[bucket] * 1000ULL) {
    ++bucket;
  }
  __atomic_add_fetch(&buckets[bucket], 1, __ATOMIC_RELAXED);
}

void count(std::uint64_t busy_ns, std::uint64_t busy_cpu_ns) {
  auto* r = g_record;
  __atomic_add_fetch(&r->iterations, 1, __ATOMIC_RELAXED);
  __atomic_add_fetch(&r->busy_ns, busy_ns, __ATOMIC_RELAXED);
  add(r->longest_ns, r->buckets, busy_ns);
  const std::uint64_t outside_paint = busy_cpu_ns > g_paint_ns ? busy_cpu_ns - g_paint_ns : 0;
  add(r->longest_outside_paint_ns, r->outside_paint_buckets, outside_paint);
  add(r->longest_outside_frame_ns, r->outside_frame_buckets,
      outside_paint > g_layout_ns ? outside_paint - g_layout_ns : 0);
}

void on_update_end(GObject*, gpointer) { g_update_end_ns = cpu_ns(); }

void on_layout_end(GObject*, gpointer) {
  g_layout_end_ns = cpu_ns();
  if (g_update_end_ns != 0) g_layout_ns += g_layout_end_ns - g_update_end_ns;
  g_update_end_ns = 0;
}

void on_paint_end(GObject*, gpointer) {
  if (g_layout_end_ns != 0) g_paint_ns += cpu_ns() - g_layout_end_ns;
  g_layout_end_ns = 0;
}

// Both programs are GTK 4 programs, but the probe links no GTK: it finds the
// few functions it needs in the process, once the toolkit is up.
using ListToplevels = GListModel* (*)();
using NativeSurface = GObject* (*)(GObject*);
using SurfaceClock = GObject* (*)(GObject*);

// Hooks the frame clock of every top-level window not yet hooked; runs on the
// UI thread between iterations, outside the time counted. True when a window
// has a clock hooked.
bool hook_frame_clocks() {
  static auto list_toplevels = reinterpret_cast<ListToplevels>(dlsym(RTLD_DEFAULT, "gtk_window_get_toplevels"));
  static auto native_surface = reinterpret_cast<NativeSurface>(dlsym(RTLD_DEFAULT, "gtk_native_get_surface"));
  static auto surface_clock = reinterpret_cast<SurfaceClock>(dlsym(RTLD_DEFAULT, "gdk_surface_get_frame_clock"));
  if (list_toplevels == nullptr || native_surface == nullptr || surface_clock == nullptr) return false;
  GListModel* toplevels = list_toplevels();
  if (toplevels == nullptr) return false;
  bool hooked = false;
  const guint n = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < n; ++i) {
    auto* window = static_cast<GObject*>(g_list_model_get_item(toplevels, i));
    GObject* surface = native_surface(window);
    GObject* clock = surface != nullptr ? surface_clock(surface) : nullptr;
    hooked = hooked || clock != nullptr;
    if (clock != nullptr && g_object_get_data(clock, "quillset-bench-probe") == nullptr) {
      g_object_set_data(clock, "quillset-bench-probe", clock);
      // After the toolkit's own handlers, so each marks the end of its phase.
      g_signal_connect_data(clock, "update", G_CALLBACK(on_update_end), nullptr, nullptr, G_CONNECT_AFTER);
      g_signal_connect_data(clock, "layout", G_CALLBACK(on_layout_end), nullptr, nullptr, G_CONNECT_AFTER);
      g_signal_connect_data(clock, "paint", G_CALLBACK(on_paint_end), nullptr, nullptr, G_CONNECT_AFTER);
    }
    g_object_unref(window);
  }
  return hooked;
}

gint timed_poll(GPollFD* fds, guint count_fds, gint timeout) {
  const std::uint64_t entered = now_ns();
  const std::uint64_t entered_cpu = cpu_ns();
  if (g_last_return_ns != 0) count(entered - g_last_return_ns, entered_cpu - g_last_return_cpu_ns);
  g_paint_ns = 0;
  g_layout_ns = 0;
  // A window's surface (and so its clock) appears some iterations after the
  // start; looking again now and then costs nothing that is counted.
  if (!g_hooked || ++g_iterations_since_lookup % 64 == 0) g_hooked = hook_frame_clocks();
  const gint result = g_poll(fds, count_fds, timeout);
  g_last_return_ns = now_ns();
  g_last_return_cpu_ns = cpu_ns();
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
