// The running application against a bare GTK 4 window built with the same
// toolkit and renderer, both started the same way on a private Xvfb display
// and session bus with the same environment and the loopback stand-in
// running, in turn (application, bare window, application, ...), so that a
// change of the machine's load lands on both. Each pass is run twice: warm
// (each program has a cache directory of its own that one unmeasured start
// primed, as a user has from the second start on) and cold (a fresh cache
// directory, so the renderer compiles its shaders again).
//
// Per start: time from process start to the first frame of the window (the
// first damage of the new top-level X window), resident memory once settled,
// CPU of all threads while idle (schedstat, in ns), then every UI-thread
// main-loop iteration's busy time while the application runs a full browser
// sign-in and waitlist join and the bare window repaints a spinner and
// changing text for as long, and the time from closing the window to the
// process's exit (seen on a pidfd). The iterations are counted by a small
// preloaded probe around the default main context's poll, in both programs.
// Run by hand: `app_benchmark [runs] [idle seconds]`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "main_loop_probe.h"
#include "quillset/gui/testing/atspi.h"
#include "standin_service.h"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include "x11_close_window.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quillset_desktop::e2e::DesktopSession;
using quillset_desktop::e2e::RunningProgram;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One X connection watching the root window for new top-levels.
class XWatch {
 public:
  explicit XWatch(const std::string& display) {
    m_display = XOpenDisplay(display.c_str());
    if (m_display == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", display.c_str());
      std::exit(1);
    }
    m_root = DefaultRootWindow(m_display);
    XSelectInput(m_display, m_root, SubstructureNotifyMask);
    int error_base = 0;
    if (!XDamageQueryExtension(m_display, &m_damage_event, &error_base)) {
      std::fprintf(stderr, "no DAMAGE extension\n");
      std::exit(1);
    }
    m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_delete = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    XSync(m_display, False);
  }
  ~XWatch() { XCloseDisplay(m_display); }

  // The first painted top-level created after this watch began.
  std::optional<Window> wait_first_frame(Clock::time_point deadline) {
    std::set<Window> created;
    while (Clock::now() < deadline) {
      XEvent event;
      if (!next_event(event, deadline)) break;
      if (event.type == CreateNotify && event.xcreatewindow.parent == m_root) {
        created.insert(event.xcreatewindow.window);
        XDamageCreate(m_display, event.xcreatewindow.window, XDamageReportNonEmpty);
      } else if (event.type == m_damage_event + XDamageNotify) {
        const auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
        if (created.contains(damage->drawable)) return damage->drawable;
      }
    }
    return std::nullopt;
  }

  void close(Window window) {
    quillset_desktop::testing::send_close_request(m_display, window, m_protocols, m_delete);
  }

 private:
  bool next_event(XEvent& event, Clock::time_point deadline) {
    while (XPending(m_display) == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
    XNextEvent(m_display, &event);
    return true;
  }

  Display* m_display = nullptr;
  Window m_root = 0;
  int m_damage_event = 0;
  Atom m_protocols = 0;
  Atom m_delete = 0;
};

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// CPU time of every thread of `pid` in ns, by thread name: the first field
// of each thread's schedstat, the scheduler's own accounting.
std::map<std::string, double> thread_cpu_ns(pid_t pid) {
  std::map<std::string, double> out;
  std::error_code error;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(base, error)) {
    std::ifstream sched(task.path() / "schedstat");
    std::ifstream comm(task.path() / "comm");
    double ns = 0;
    std::string name;
    if (!(sched >> ns) || !std::getline(comm, name)) continue;
    out[name + " " + task.path().filename().string()] += ns;
  }
  return out;
}

double total(const std::map<std::string, double>& cpu) {
  double sum = 0;
  for (const auto& [name, ns] : cpu) sum += ns;
  return sum;
}

// Resident memory once two samples 250 ms apart agree within 1 %.
long settled_rss_kib(pid_t pid) {
  long previous = rss_kib(pid);
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(250ms);
    const long now = rss_kib(pid);
    if (std::labs(now - previous) * 100 <= previous) return now;
    previous = now;
  }
  return previous;
}

// The probe's record, mapped by the benchmark before the program starts.
class ProbeFile {
 public:
  explicit ProbeFile(const std::string& path) : m_path(path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, sizeof(quillset_bench::ProbeRecord)) != 0) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      std::exit(1);
    }
    void* mapped = ::mmap(nullptr, sizeof(quillset_bench::ProbeRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) std::exit(1);
    m_record = static_cast<quillset_bench::ProbeRecord*>(mapped);
  }
  ~ProbeFile() { ::munmap(m_record, sizeof(quillset_bench::ProbeRecord)); }
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;

  const std::string& path() const { return m_path; }
  quillset_bench::ProbeRecord snapshot() const {
    quillset_bench::ProbeRecord copy{};
    copy.iterations = __atomic_load_n(&m_record->iterations, __ATOMIC_RELAXED);
    copy.busy_ns = __atomic_load_n(&m_record->busy_ns, __ATOMIC_RELAXED);
    copy.longest_ns = __atomic_load_n(&m_record->longest_ns, __ATOMIC_RELAXED);
    copy.longest_outside_paint_ns = __atomic_load_n(&m_record->longest_outside_paint_ns, __ATOMIC_RELAXED);
    copy.longest_outside_frame_ns = __atomic_load_n(&m_record->longest_outside_frame_ns, __ATOMIC_RELAXED);
    for (int i = 0; i < quillset_bench::probe_bucket_count; ++i) {
      copy.buckets[i] = __atomic_load_n(&m_record->buckets[i], __ATOMIC_RELAXED);
      copy.outside_paint_buckets[i] = __atomic_load_n(&m_record->outside_paint_buckets[i], __ATOMIC_RELAXED);
      copy.outside_frame_buckets[i] = __atomic_load_n(&m_record->outside_frame_buckets[i], __ATOMIC_RELAXED);
    }
    return copy;
  }
  void reset_longest() {
    __atomic_store_n(&m_record->longest_ns, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&m_record->longest_outside_paint_ns, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&m_record->longest_outside_frame_ns, 0, __ATOMIC_RELAXED);
  }

 private:
  std::string m_path;
  quillset_bench::ProbeRecord* m_record = nullptr;
};

struct Sample {
  double first_frame_ms = 0;
  double rss_mib = 0;
  double idle_cpu_ms = 0;
  std::string idle_busiest;
  double journey_ms = 0;
  double longest_iteration_ms = 0;
  double longest_outside_paint_ms = 0;
  double longest_outside_frame_ms = 0;
  std::uint64_t buckets[quillset_bench::probe_bucket_count] = {};
  std::uint64_t outside_paint_buckets[quillset_bench::probe_bucket_count] = {};
  std::uint64_t outside_frame_buckets[quillset_bench::probe_bucket_count] = {};
  std::uint64_t iterations = 0;
  double exit_ms = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Program {
  std::string name;
  std::string path;
  bool is_app = false;
  std::string warm_cache;  // primed once, kept for every warm start
};

struct Options {
  int idle_seconds = 10;
  bool warm = true;
  double repaint_ms = 1000;  // how long the bare window repaints
};

std::map<std::string, std::string> program_env(const DesktopSession& session, const std::string& cache,
                                               const std::string& probe) {
  auto env = session.environment();
  env["XDG_CACHE_HOME"] = cache;
  env["QUILLSET_PLYX_SETTINGS_PATH"] = session.dir() + "/settings/settings.json";
  env["QUILLSET_PLYX_API_ENDPOINT"] = "http://localhost:50051";
  env["QUILLSET_PLYX_KEYRING_STORE"] = "mock";
  env["QUILLSET_PLYX_LOG"] = "info";
  env["NO_COLOR"] = "1";
  env["LD_PRELOAD"] = MAIN_LOOP_PROBE;
  env[quillset_bench::probe_env] = probe;
  return env;
}

[[noreturn]] void fail(const std::string& what, const RunningProgram* running = nullptr) {
  std::fprintf(stderr, "%s\n%s\n", what.c_str(), running != nullptr ? running->err().c_str() : "");
  std::exit(1);
}

// Waits for the exit on a pidfd (no polling interval), then reaps it.
int wait_exit(RunningProgram& running, Clock::duration timeout) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, running.pid(), 0));
  if (fd < 0) fail(std::string("pidfd_open: ") + std::strerror(errno));
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
  ::close(fd);
  if (ready != 1) return -2;
  return running.wait_for_exit(5s);
}

void click(const DesktopSession& session, pid_t pid, const std::string& label, const RunningProgram& running) {
  namespace atspi = quillset::gui::testing;
  auto reader = atspi::AtspiReader::connect(session.accessibility_bus_address());
  auto app = reader ? reader->wait_for_application(pid, 10s) : quillset::Unexpected(reader.error());
  auto button = app ? reader->wait_for_node(*app, "push button", label) : quillset::Unexpected(app.error());
  if (!button) fail("cannot find the button " + label + ": " + button.error(), &running);
  if (!reader->click(button->ref)) fail("cannot press " + label, &running);
}

Sample one_run(const Program& program, const Options& options, int index, const std::string& smaps_copy) {
  auto session_result = DesktopSession::start(DesktopSession::Keyring{});
  if (!session_result) fail("no desktop: " + session_result.error());
  const DesktopSession& session = **session_result;
  // The stand-in runs for both programs, so both share the machine with it.
  quillset_desktop::standin::StandinService standin;
  std::string error;
  if (!standin.start_website(&error) || !standin.start_api(&error)) fail("stand-in: " + error);

  std::string cache = options.warm ? program.warm_cache : session.dir() + "/cache";
  std::filesystem::create_directories(cache);
  ProbeFile probe(session.dir() + "/main-loop-probe");

  Sample sample;
  XWatch watch(session.display());
  const auto start = Clock::now();
  RunningProgram running(program.path, program_env(session, cache, probe.path()), session.dir(),
                         "run" + std::to_string(index));
  auto window = watch.wait_first_frame(start + 30s);
  if (!window) fail(program.name + " showed no window:", &running);
  sample.first_frame_ms = ms(Clock::now() - start);
  sample.rss_mib = static_cast<double>(settled_rss_kib(running.pid())) / 1024.0;
  if (!smaps_copy.empty()) {
    // Read, not copied: /proc gives its files no size.
    std::ifstream smaps("/proc/" + std::to_string(running.pid()) + "/smaps");
    std::ofstream(smaps_copy) << smaps.rdbuf();
    std::ofstream names(smaps_copy + ".threads");
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(running.pid()) + "/task", error)) {
      std::ifstream comm(task.path() / "comm");
      names << comm.rdbuf();
    }
  }

  const auto idle_before = thread_cpu_ns(running.pid());
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const auto idle_after = thread_cpu_ns(running.pid());
  sample.idle_cpu_ms = (total(idle_after) - total(idle_before)) / 1e6;
  double busiest = 0;
  for (const auto& [name, ns] : idle_after) {
    const auto before = idle_before.find(name);
    const double used = ns - (before != idle_before.end() ? before->second : 0);
    if (used > busiest) {
      busiest = used;
      sample.idle_busiest = name;
    }
  }

  const auto before = probe.snapshot();
  probe.reset_longest();
  const auto journey_start = Clock::now();
  if (program.is_app) {
    click(session, running.pid(), "Sign in to Quillset and join the Linux waitlist", running);
    if (!standin.wait_for_requests("/api/desktop/waitlist", 1, 30s)) fail("the join never arrived:", &running);
    std::this_thread::sleep_for(500ms);  // the joined state renders
  } else {
    click(session, running.pid(), "Start repainting", running);
    std::this_thread::sleep_until(journey_start + std::chrono::duration<double, std::milli>(options.repaint_ms));
  }
  sample.journey_ms = ms(Clock::now() - journey_start);
  const auto after = probe.snapshot();
  sample.longest_iteration_ms = static_cast<double>(after.longest_ns) / 1e6;
  sample.iterations = after.iterations - before.iterations;
  sample.longest_outside_paint_ms = static_cast<double>(after.longest_outside_paint_ns) / 1e6;
  sample.longest_outside_frame_ms = static_cast<double>(after.longest_outside_frame_ns) / 1e6;
  for (int i = 0; i < quillset_bench::probe_bucket_count; ++i) {
    sample.buckets[i] = after.buckets[i] - before.buckets[i];
    sample.outside_paint_buckets[i] = after.outside_paint_buckets[i] - before.outside_paint_buckets[i];
    sample.outside_frame_buckets[i] = after.outside_frame_buckets[i] - before.outside_frame_buckets[i];
  }

  const auto closing = Clock::now();
  watch.close(*window);
  const int status = wait_exit(running, 30s);
  sample.exit_ms = ms(Clock::now() - closing);
  if (status != 0) fail(program.name + " ended with " + std::to_string(status) + ":", &running);
  return sample;
}

void print_pass(const char* title, int runs, const std::vector<Sample>& app, const std::vector<Sample>& bare) {
  std::printf("\n%s: medians of %d interleaved runs (ratio: median of the pairs' app/bare)\n", title, runs);
  std::printf("%-38s %16s %16s %8s\n", "", "bare GTK 4 window", "quillset-desktop", "ratio");
  auto row = [&](const char* name, const char* unit, auto field, bool ratio) {
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> r;
    for (std::size_t i = 0; i < app.size(); ++i) {
      a.push_back(field(app[i]));
      b.push_back(field(bare[i]));
      if (b.back() > 0) r.push_back(a.back() / b.back());
    }
    std::printf("%-38s %12.1f %-3s %12.1f %-3s", name, median(b), unit, median(a), unit);
    if (ratio && !r.empty()) {
      std::printf(" %7.2fx  (pairs %.2f to %.2f)", median(r), *std::min_element(r.begin(), r.end()),
                  *std::max_element(r.begin(), r.end()));
    }
    std::printf("\n");
  };
  row("process start to first frame", "ms", [](const Sample& s) { return s.first_frame_ms; }, true);
  row("resident memory, settled", "MiB", [](const Sample& s) { return s.rss_mib; }, true);
  row("CPU while idle (all threads)", "ms", [](const Sample& s) { return s.idle_cpu_ms; }, false);
  row("window closed to exit", "ms", [](const Sample& s) { return s.exit_ms; }, true);
  row("sign-in and join / repainting, wall", "ms", [](const Sample& s) { return s.journey_ms; }, false);
  row("  longest UI-thread iteration", "ms", [](const Sample& s) { return s.longest_iteration_ms; }, true);
  row("  its CPU time without the frame's paint", "ms", [](const Sample& s) { return s.longest_outside_paint_ms; },
      true);
  row("  ... nor the frame's layout", "ms", [](const Sample& s) { return s.longest_outside_frame_ms; }, true);
  row("  UI-thread iterations", "", [](const Sample& s) { return static_cast<double>(s.iterations); }, false);
  std::printf("UI-thread iterations, all runs: by busy time  by CPU time without the paint  nor the layout\n");
  std::printf("%-42s %7s %7s %9s %7s %9s %7s\n", "", "bare", "app", "bare", "app", "bare", "app");
  double lower = 0;
  for (int i = 0; i < quillset_bench::probe_bucket_count; ++i) {
    auto total = [i](const std::vector<Sample>& samples, auto buckets) {
      unsigned long long sum = 0;
      for (const auto& s : samples) sum += (s.*buckets)[i];
      return sum;
    };
    char range[48];
    if (i < quillset_bench::probe_bucket_count - 1) {
      const double upper = static_cast<double>(quillset_bench::probe_bucket_us[i]) / 1000.0;
      std::snprintf(range, sizeof range, "%6.2f to %6.2f ms", lower, upper);
      lower = upper;
    } else {
      std::snprintf(range, sizeof range, "   over %6.2f ms", lower);
    }
    std::printf("  %-40s %7llu %7llu %9llu %7llu %9llu %7llu\n", range, total(bare, &Sample::buckets),
                total(app, &Sample::buckets), total(bare, &Sample::outside_paint_buckets),
                total(app, &Sample::outside_paint_buckets), total(bare, &Sample::outside_frame_buckets),
                total(app, &Sample::outside_frame_buckets));
  }
  for (std::size_t i = 0; i < app.size(); ++i) {
    if (app[i].idle_cpu_ms > 0.5) {
      std::printf("  idle CPU of the app's run %zu: %.2f ms, most in %s\n", i, app[i].idle_cpu_ms,
                  app[i].idle_busiest.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Options options;
  if (argc > 2) options.idle_seconds = std::max(0, std::atoi(argv[2]));
  // Where a copy of each program's smaps of the last warm run goes, if set.
  const char* smaps_dir = std::getenv("APP_BENCHMARK_SMAPS_DIR");

  quillset::testing::TempDir caches;
  Program app{"quillset-desktop", QUILLSET_DESKTOP, true, caches.path() + "/app-cache"};
  Program bare{"bare GTK 4 window", BARE_GTK_WINDOW, false, caches.path() + "/bare-cache"};

  // Primes the warm caches and the file cache, unmeasured.
  one_run(app, options, 0, "");
  one_run(bare, options, 0, "");

  for (const bool warm : {true, false}) {
    options.warm = warm;
    std::vector<Sample> app_runs;
    std::vector<Sample> bare_runs;
    for (int i = 0; i < runs; ++i) {
      const bool last = warm && i == runs - 1 && smaps_dir != nullptr;
      app_runs.push_back(one_run(app, options, i, last ? std::string(smaps_dir) + "/app.smaps" : ""));
      // The bare window repaints for as long as this pass's sign-in took.
      options.repaint_ms = app_runs.back().journey_ms;
      bare_runs.push_back(one_run(bare, options, i, last ? std::string(smaps_dir) + "/bare.smaps" : ""));
    }
    print_pass(warm ? "warm shader cache" : "cold shader cache", runs, app_runs, bare_runs);
    std::fflush(stdout);
  }
  return 0;
}
