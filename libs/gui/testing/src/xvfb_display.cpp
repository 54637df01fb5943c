#include "quillset/gui/testing/xvfb_display.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillset::gui::testing {
namespace {

pid_t g_xvfb = -1;
std::string g_error;

// Xvfb starts in well under a second; a loaded CI machine can take many
// times that, and a server that is merely slow must not fail the test.
constexpr int kStartTimeoutMs = 60000;

void stop_xvfb() {
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
  }
}

std::string start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) {
    g_error = "pipe failed";
    return {};
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    g_error = "fork failed";
    return {};
  }
  if (pid == 0) {
    // The server goes with the test process, even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
      _exit(1);
    }
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  g_xvfb = pid;
  std::atexit(stop_xvfb);

  std::string number;
  pollfd waiter{fds[0], POLLIN, 0};
  bool timed_out = false;
  while (true) {
    if (poll(&waiter, 1, kStartTimeoutMs) <= 0) {
      timed_out = true;
      break;
    }
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') {
      break;
    }
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    g_error = timed_out ? "Xvfb did not report its display within " + std::to_string(kStartTimeoutMs / 1000) + " s"
                        : "Xvfb ended without reporting a display (is the xvfb package installed?)";
    stop_xvfb();
    return {};
  }
  return ":" + number;
}

}  // namespace

const std::string& xvfb_display_error() {
  ensure_xvfb_display();
  return g_error;
}

const std::string& ensure_xvfb_display() {
  static const std::string display = [] {
    std::string name = start_xvfb();
    if (!name.empty()) {
      setenv("DISPLAY", name.c_str(), 1);
      setenv("GDK_BACKEND", "x11", 1);
      unsetenv("WAYLAND_DISPLAY");
      // CI has no session bus: keep GTK's accessibility, input methods and
      // settings storage off it (and GLib from autolaunching one).
      // The test accessibility back end needs no bus and lets tests read
      // accessible labels back.
      setenv("GTK_A11Y", "test", 1);
      setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      // An address that fails at once: GLib would otherwise autolaunch a
      // bus daemon through X11 and leave it behind.
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillset-test-no-bus", 1);
      // Xvfb has only software GL, whose set-up costs a second per process;
      // the cairo renderer draws the same pixels for these tests.
      setenv("GDK_DEBUG", "gl-disable", 0);
      setenv("GSK_RENDERER", "cairo", 0);
    }
    return name;
  }();
  return display;
}

}  // namespace quillset::gui::testing
