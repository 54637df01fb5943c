#include "quillset/gui/testing/xvfb_display.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillset::gui::testing {
namespace {

// Xvfb starts in well under a second; a loaded CI machine can take many
// times that, and a server that is merely slow must not fail the test.
constexpr int kStartTimeoutMs = 60000;

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

Result<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start() {
  int fds[2];
  if (pipe(fds) != 0) {
    return Unexpected(std::string("pipe failed"));
  }
  const std::string fd = std::to_string(fds[1]);
  const std::vector<const char*> argv = {
      "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset", nullptr};
  // What the server says goes to a file of its own, so that a server that
  // ends at once can say why in the test's failure.
  char log_path[] = "/tmp/quillset-xvfb-XXXXXX";
  const int log_fd = mkstemp(log_path);
  if (log_fd >= 0) unlink(log_path);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    if (log_fd >= 0) close(log_fd);
    return Unexpected(std::string("fork failed"));
  }
  if (pid == 0) {
    // The server goes with the test process, even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
      _exit(1);
    }
    close(fds[0]);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(log_fd >= 0 ? log_fd : devnull, STDERR_FILENO);
    }
    if (log_fd >= 0) close(log_fd);
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  std::unique_ptr<XvfbServer> server(new XvfbServer());
  server->m_pid = pid;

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
    std::string said;
    if (log_fd >= 0) {
      char buffer[2048];
      const ssize_t n = pread(log_fd, buffer, sizeof buffer, 0);
      if (n > 0) said.assign(buffer, static_cast<std::size_t>(n));
      close(log_fd);
    }
    return Unexpected((timed_out
                           ? "Xvfb did not report its display within " + std::to_string(kStartTimeoutMs / 1000) + " s"
                           : std::string("Xvfb ended without reporting a display (is the xvfb package installed?)")) +
                      (said.empty() ? std::string() : "; it said: " + said));
  }
  if (log_fd >= 0) close(log_fd);
  server->m_display = ":" + number;
  return server;
}

XvfbServer::~XvfbServer() {
  if (m_pid > 0) {
    stop(m_pid);
  }
}

namespace {

std::unique_ptr<XvfbServer> g_server;
std::string g_error;

void stop_process_server() { g_server.reset(); }

}  // namespace

const std::string& xvfb_display_error() {
  ensure_xvfb_display();
  return g_error;
}

const std::string& ensure_xvfb_display() {
  static const std::string display = []() -> std::string {
    auto started = XvfbServer::start();
    if (!started) {
      g_error = started.error();
      return {};
    }
    g_server = std::move(*started);
    std::atexit(stop_process_server);
    const std::string& name = g_server->display();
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
    return name;
  }();
  return display;
}

}  // namespace quillset::gui::testing
