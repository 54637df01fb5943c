// The running application against a bare GTK 4 window built with the same
// toolkit and renderer, both started the same way on a private Xvfb display
// and session bus: time from process start to the first frame of the window
// (the first damage of the new top-level X window), resident memory once
// settled, CPU used while idle for 10 s, time from closing the window to the
// process's exit, and the longest stall of the UI thread while a full
// browser sign-in and waitlist join run against the loopback stand-in
// (measured with _NET_WM_PING round trips, which GTK answers on its UI
// thread). Run by hand: `app_benchmark [runs]`.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "quillset/gui/testing/atspi.h"
#include "standin_service.h"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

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
    m_ping = XInternAtom(m_display, "_NET_WM_PING", False);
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

  void close(Window window) { send(window, m_delete, CurrentTime); }

  // Round trip of one _NET_WM_PING; nullopt when no answer came in time.
  std::optional<Clock::duration> ping(Window window, long serial) {
    const auto start = Clock::now();
    send(window, m_ping, serial);
    const auto deadline = start + 5s;
    while (Clock::now() < deadline) {
      XEvent event;
      if (!next_event(event, deadline)) break;
      if (event.type == ClientMessage && event.xclient.message_type == m_protocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == m_ping && event.xclient.data.l[1] == serial) {
        return Clock::now() - start;
      }
    }
    return std::nullopt;
  }

 private:
  void send(Window window, Atom protocol, long value) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(protocol);
    event.xclient.data.l[1] = value;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
  }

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
  Atom m_ping = 0;
};

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0;
  long stime = 0;
  fields >> utime >> stime;
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

struct Sample {
  double first_frame_ms = 0;
  long rss_kib = 0;
  double exit_ms = 0;
};

struct Summary {
  std::vector<Sample> runs;
  double idle_cpu_ms = 0;
  double longest_stall_ms = 0;
  double journey_ms = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::map<std::string, std::string> program_env(const DesktopSession& session) {
  auto env = session.environment();
  env["QUILLSET_PLYX_SETTINGS_PATH"] = session.dir() + "/settings/settings.json";
  env["QUILLSET_PLYX_API_ENDPOINT"] = "http://localhost:50051";
  env["QUILLSET_PLYX_KEYRING_STORE"] = "mock";
  env["QUILLSET_PLYX_LOG"] = "info";
  env["NO_COLOR"] = "1";
  return env;
}

// Pings `window` back to back until `stop`, keeping the longest round trip.
double longest_ping_ms(const std::string& display, Window window, const std::atomic<bool>& stop) {
  XWatch watch(display);
  Clock::duration longest{};
  long serial = 1;
  while (!stop.load()) {
    auto rtt = watch.ping(window, serial++);
    if (!rtt) return -1;
    longest = std::max(longest, *rtt);
    std::this_thread::sleep_for(2ms);
  }
  return ms(longest);
}

Sample one_run(const DesktopSession& session, const std::string& program, int index, Summary& summary,
               bool measure_idle, quillset_desktop::standin::StandinService* standin) {
  Sample sample;
  XWatch watch(session.display());
  const auto start = Clock::now();
  RunningProgram running(program, program_env(session), session.dir(), "run" + std::to_string(index));
  auto window = watch.wait_first_frame(start + 30s);
  if (!window) {
    std::fprintf(stderr, "%s showed no window:\n%s\n", program.c_str(), running.err().c_str());
    std::exit(1);
  }
  sample.first_frame_ms = ms(Clock::now() - start);
  sample.rss_kib = settled_rss_kib(running.pid());

  if (measure_idle) {
    const double before = cpu_ms(running.pid());
    std::this_thread::sleep_for(10s);
    summary.idle_cpu_ms = cpu_ms(running.pid()) - before;

    // The UI thread's longest stall: during the whole sign-in and join for
    // the application, over as long idle for the bare window.
    std::atomic<bool> stop{false};
    double longest = 0;
    std::thread pinger([&] { longest = longest_ping_ms(session.display(), *window, stop); });
    const auto journey_start = Clock::now();
    if (standin != nullptr) {
      namespace atspi = quillset::gui::testing;
      auto reader = atspi::AtspiReader::connect(session.accessibility_bus_address());
      auto app = reader ? reader->wait_for_application(running.pid(), 10s) : quillset::Unexpected(reader.error());
      auto button = app ? reader->wait_for_node(*app, "push button", "Sign in to Quillset and join the Linux waitlist")
                        : quillset::Unexpected(app.error());
      if (!button || !reader->click(button->ref)) {
        std::fprintf(stderr, "cannot press the sign-in button: %s\n", button ? "" : button.error().c_str());
        std::exit(1);
      }
      if (!standin->wait_for_requests("/api/desktop/waitlist", 1, 30s)) {
        std::fprintf(stderr, "the join never arrived:\n%s\n", running.err().c_str());
        std::exit(1);
      }
      std::this_thread::sleep_for(500ms);  // the joined state renders
      summary.journey_ms = ms(Clock::now() - journey_start);
    } else {
      std::this_thread::sleep_for(2s);
    }
    stop = true;
    pinger.join();
    summary.longest_stall_ms = longest;
  }

  const auto closing = Clock::now();
  watch.close(*window);
  const int status = running.wait_for_exit(30s);
  sample.exit_ms = ms(Clock::now() - closing);
  if (status != 0) {
    std::fprintf(stderr, "%s ended with %d:\n%s\n", program.c_str(), status, running.err().c_str());
    std::exit(1);
  }
  return sample;
}

Summary measure(const std::string& program, int runs, bool journey) {
  Summary summary;
  for (int i = 0; i < runs; ++i) {
    // A fresh desktop and stand-in each run, so that no run warms the next
    // beyond what the system's caches do.
    auto session = DesktopSession::start(DesktopSession::Keyring{});
    if (!session) {
      std::fprintf(stderr, "no desktop: %s\n", session.error().c_str());
      std::exit(1);
    }
    std::optional<quillset_desktop::standin::StandinService> standin;
    if (journey && i == 0) {
      standin.emplace();
      std::string error;
      if (!standin->start_website(&error) || !standin->start_api(&error)) {
        std::fprintf(stderr, "stand-in: %s\n", error.c_str());
        std::exit(1);
      }
    }
    summary.runs.push_back(one_run(**session, program, i, summary, i == 0, standin ? &*standin : nullptr));
  }
  return summary;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Warm the file cache for both programs first.
  measure(BARE_GTK_WINDOW, 1, false);
  measure(QUILLSET_DESKTOP, 1, false);
  const Summary bare = measure(BARE_GTK_WINDOW, runs, false);
  const Summary app = measure(QUILLSET_DESKTOP, runs, true);

  auto column = [](const Summary& s, auto field) {
    std::vector<double> values;
    for (const auto& run : s.runs) values.push_back(static_cast<double>(field(run)));
    return median(values);
  };
  const double bare_start = column(bare, [](const Sample& s) { return s.first_frame_ms; });
  const double app_start = column(app, [](const Sample& s) { return s.first_frame_ms; });
  const double bare_rss = column(bare, [](const Sample& s) { return s.rss_kib; }) / 1024.0;
  const double app_rss = column(app, [](const Sample& s) { return s.rss_kib; }) / 1024.0;
  const double bare_exit = column(bare, [](const Sample& s) { return s.exit_ms; });
  const double app_exit = column(app, [](const Sample& s) { return s.exit_ms; });

  std::printf("medians of %d runs          bare GTK 4 window   quillset-desktop   ratio   goal\n", runs);
  std::printf("start to first frame        %8.1f ms        %8.1f ms       %5.2f   <= 1.15\n", bare_start, app_start,
              app_start / bare_start);
  std::printf("resident memory, settled    %8.1f MiB       %8.1f MiB      %5.2f   <= 1.20\n", bare_rss, app_rss,
              app_rss / bare_rss);
  std::printf("CPU while idle for 10 s     %8.1f ms        %8.1f ms               none of its own\n",
              bare.idle_cpu_ms, app.idle_cpu_ms);
  std::printf("close to exit               %8.1f ms        %8.1f ms               <= 50 ms\n", bare_exit, app_exit);
  std::printf("longest UI-thread stall     %8.1f ms (idle) %8.1f ms (sign-in and join, %.0f ms)  <= 16 ms\n",
              bare.longest_stall_ms, app.longest_stall_ms, app.journey_ms);
  return 0;
}
