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
// The frame clock's layout and paint phases in this iteration: the CPU time
// each has taken so far, and when the one running began.
enum Phase { kLayout, kPaint, kPhaseCount };
constexpr const char* phase_signals[kPhaseCount] = {"layout", "paint"};
std::uint64_t g_phase_start_ns[kPhaseCount] = {};
std::uint64_t g_phase_ns[kPhaseCount] = {};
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
  const std::uint64_t paint_ns = g_phase_ns[kPaint];
  const std::uint64_t layout_ns = g_phase_ns[kLayout];
  const std::uint64_t outside_paint = busy_cpu_ns > paint_ns ? busy_cpu_ns - paint_ns : 0;
  add(r->longest_outside_paint_ns, r->outside_paint_buckets, outside_paint);
  add(r->longest_outside_frame_ns, r->outside_frame_buckets,
      outside_paint > layout_ns ? outside_paint - layout_ns : 0);
}

// An emission hook runs before every handler of the signal and the after
// handler after them all, so the two enclose the whole phase, however often
// the clock runs it in one frame (it repeats the layout while sizes change).
gboolean on_phase_start(GSignalInvocationHint*, guint, const GValue*, gpointer phase) {
  g_phase_start_ns[GPOINTER_TO_INT(phase)] = cpu_ns();
  return TRUE;
}

void on_phase_end(GObject*, gpointer phase) {
  const int p = GPOINTER_TO_INT(phase);
  if (g_phase_start_ns[p] != 0) g_phase_ns[p] += cpu_ns() - g_phase_start_ns[p];
  g_phase_start_ns[p] = 0;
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
      static bool hooks_added = false;
      for (int p = 0; p < kPhaseCount; ++p) {
        if (!hooks_added) {
          g_signal_add_emission_hook(g_signal_lookup(phase_signals[p], G_OBJECT_TYPE(clock)), 0, on_phase_start,
                                     GINT_TO_POINTER(p), nullptr);
        }
        g_signal_connect_data(clock, phase_signals[p], G_CALLBACK(on_phase_end), GINT_TO_POINTER(p), nullptr,
                              G_CONNECT_AFTER);
      }
      hooks_added = true;
    }
    g_object_unref(window);
  }
  return hooked;
}

gint timed_poll(GPollFD* fds, guint count_fds, gint timeout) {
  const std::uint64_t entered = now_ns();
  const std::uint64_t entered_cpu = cpu_ns();
  if (g_last_return_ns != 0) count(entered - g_last_return_ns, entered_cpu - g_last_return_cpu_ns);
  for (std::uint64_t& ns : g_phase_ns) ns = 0;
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
