#include "desktop_session.h"

#include "quillset/base/testing/environment.h"
#include "quillset/base/testing/read_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Xlib defines None and Status as macros: after every header that uses the names.
#include "../support/x11_close_window.h"

extern char** environ;

namespace quillset_desktop::e2e {
namespace {

using namespace std::chrono_literals;

// Runs inside the new bus session: start the keyring (the password on stdin
// creates and unlocks the login keyring) when asked, wait for it on the bus,
// publish the bus address, then live until the test closes our stdin.
constexpr const char* kSessionScript = R"(
keyring=
if [ "$1" = keyring ]; then
  printf x | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  gdbus wait --session --timeout 20 org.freedesktop.secrets >&2 || { kill "$keyring"; exit 1; }
fi
printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS"
cat >/dev/null
if [ -n "$keyring" ]; then
  kill "$keyring"
  wait "$keyring"
fi
)";

// One name serves as both the desktop entry's file name and the handler named in mimeapps.list, so
// the two always agree.
constexpr const char* kBrowserDesktopFile = "quillset-standin-browser.desktop";

// The stream is a temporary, so the file is flushed and closed before the call returns.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The pointers point into the strings' own buffers, so `strings` must outlive the result and must
// not change size; the trailing nullptr ends the argv or envp array.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The map is ordered, so the entries come out sorted by name; for example {"HOME", "/t/home"}
// becomes "HOME=/t/home".
std::vector<std::string> env_strings(const std::map<std::string, std::string>& env) {
  std::vector<std::string> strings;
  for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
  return strings;
}

// Asks the session bus for the accessibility bus, which starts it
// (at-spi-bus-launcher is activated through org.a11y.Bus).
quillset::Result<std::string, std::string> accessibility_bus_of(const std::string& session_address) {
  GError* error = nullptr;
  // The connection is made by explicit address, not the test process's own bus.
  // MESSAGE_BUS_CONNECTION sends Hello, which is required before any named service can be called.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      session_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return quillset::Unexpected("cannot connect to the session bus: " + message);
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 20000,
                                                nullptr, &error);
  // The connection is closed before the reply is checked, so both the success and the failure path
  // release it.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return quillset::Unexpected("no accessibility bus (is at-spi2-core installed?): " + message);
  }
  const char* address = nullptr;
  // "&s" borrows the string from the reply, so it is copied into `text` before the reply is
  // unreferenced.
  g_variant_get(reply, "(&s)", &address);
  std::string text = address;
  g_variant_unref(reply);
  return text;
}

}  // namespace

quillset::Result<std::unique_ptr<DesktopSession>, std::string> DesktopSession::start(Keyring keyring) {
  std::unique_ptr<DesktopSession> session(new DesktopSession());
  const std::string& dir = session->m_dir.path();
  // create_directories also creates missing parents, so "data/applications" creates "data" too.
  for (const char* sub : {"home", "run", "data/applications", "config", "cache", "settings"}) {
    std::filesystem::create_directories(dir + "/" + sub);
  }
  ::chmod((dir + "/run").c_str(), 0700);

  // The stand-in browser is the default handler of http and https links.
  write_file(dir + "/data/applications/" + kBrowserDesktopFile,
             "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" STANDIN_BROWSER
             " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  // mimeapps.list goes in XDG_CONFIG_HOME, where the scheme handlers are looked up.
  write_file(dir + "/config/mimeapps.list", std::string("[Default Applications]\nx-scheme-handler/http=") +
                                                 kBrowserDesktopFile + "\nx-scheme-handler/https=" +
                                                 kBrowserDesktopFile + "\n");

  // Xvfb starts first because environment() puts m_display into DISPLAY.
  auto xvfb = quillset::gui::testing::XvfbServer::start();
  if (!xvfb) return quillset::Unexpected(xvfb.error());
  session->m_xvfb = std::move(*xvfb);
  session->m_display = session->m_xvfb->display();

  quillset::testing::SessionBus::Options bus;
  bus.script = kSessionScript;
  // The script sees this as $1; only "keyring" starts gnome-keyring-daemon, and any other value
  // starts just the bus.
  bus.script_args = {keyring == Keyring::GnomeKeyring ? "keyring" : "bus-only"};
  auto env = session->environment();
  // m_bus_address is still empty here; the bus sets the real address for the script itself.
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  bus.environment = env_strings(env);
  auto started = quillset::testing::SessionBus::start(bus);
  if (!started) return quillset::Unexpected(started.error());
  session->m_bus = std::move(*started);
  session->m_bus_address = session->m_bus->address();
  // Calling GetAddress also starts the accessibility bus by D-Bus activation, so it is up before
  // any program runs.
  auto a11y = accessibility_bus_of(session->m_bus_address);
  if (!a11y) return quillset::Unexpected(a11y.error());
  session->m_a11y_address = *a11y;
  return session;
}

// The bus goes before the display. m_dir is declared first, so it is destroyed last, after the
// body runs.
DesktopSession::~DesktopSession() {
  // The session's group: the bus, the keyring and the accessibility bus.
  m_bus.reset();
  m_xvfb.reset();
}

std::map<std::string, std::string> DesktopSession::environment() const {
  const std::string& dir = m_dir.path();
  // Without PATH in the test's environment, a fixed system default is used.
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> env = {
      {"PATH", path != nullptr ? path : "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"DISPLAY", m_display},
      {"GDK_BACKEND", "x11"},
      {"DBUS_SESSION_BUS_ADDRESS", m_bus_address},
      {"HOME", dir + "/home"},
      {"XDG_RUNTIME_DIR", dir + "/run"},
      {"XDG_DATA_HOME", dir + "/data"},
      {"XDG_CONFIG_HOME", dir + "/config"},
      {"XDG_CACHE_HOME", dir + "/cache"},
      {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
      {"QUILLSET_STANDIN_BROWSER_LOG", dir + "/browser.log"},
  };
  quillset::testing::add_sanitizer_options(env);
  return env;
}

bool DesktopSession::close_window_of(pid_t pid, std::chrono::milliseconds timeout) const {
  return testing::close_window_of(pid, m_display, timeout);
}

std::string DesktopSession::browser_log() const { return read_text_file(m_dir.path() + "/browser.log"); }

RunningProgram::RunningProgram(const std::string& program, const std::map<std::string, std::string>& env,
                               const std::string& output_dir, const std::string& name,
                               const std::vector<std::string>& args, const Inheritance& inherited)
    : m_out_path(output_dir + "/" + name + ".out"), m_err_path(output_dir + "/" + name + ".err") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a program that reads it gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_TRUNC means a second program launched with the same name overwrites the first one's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The copy dup2 makes has no close-on-exec, whatever ours has.
  for (const auto& [theirs, ours] : inherited.descriptors) posix_spawn_file_actions_adddup2(&actions, ours, theirs);
  std::vector<std::string> argv_strings;
  if (!inherited.ignored_signals.empty()) {
    // posix_spawn can only reset dispositions, so a shell ignores the
    // signals, as nohup does, and becomes the program: same process.
    std::string script = "trap ''";
    // For example, ignored_signals {SIGHUP} gives "trap '' HUP; exec "$0" "$@"".
    for (const int signal : inherited.ignored_signals) script += std::string(" ") + sigabbrev_np(signal);
    script += "; exec \"$0\" \"$@\"";
    argv_strings = {"/bin/sh", "-c", script};
  }
  // With `sh -c script`, the program becomes $0 and the args become $@; without the shell, it is
  // argv[0] itself.
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::map<std::string, std::string> full_env = env;
  quillset::testing::add_sanitizer_options(full_env);
  auto envs = env_strings(full_env);
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(envs);
  // posix_spawn does no PATH search, so `program` must be a path. On failure m_pid stays -1, so
  // wait_for_exit returns -1 and the destructor does nothing.
  if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

RunningProgram::~RunningProgram() {
  // Only a child not yet reaped is killed and waited for, so a pid the system has reused is never
  // signalled.
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
}

// Polls every 10 ms until the deadline; a zero timeout checks once. After reaping, m_pid becomes
// -1, so a later call returns -1.
int RunningProgram::wait_for_exit(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(10ms);
  }
}

std::string RunningProgram::out() const { return read_text_file(m_out_path); }
std::string RunningProgram::err() const { return read_text_file(m_err_path); }

MapWatcher::MapWatcher(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
  if (m_display == nullptr) return;
  // SubstructureNotifyMask on the root window reports MapNotify for every top-level window.
  XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
  // The round trip makes the selection take effect before the constructor returns, so every map
  // from then on is counted.
  XSync(m_display, False);
}

MapWatcher::~MapWatcher() {
  if (m_display != nullptr) XCloseDisplay(m_display);
}

int MapWatcher::mapped() {
  // The round trip brings all events the server has generated so far into the queue before it is
  // drained.
  XSync(m_display, False);
  while (XPending(m_display) > 0) {
    XEvent event;
    XNextEvent(m_display, &event);
    if (event.type == MapNotify) ++m_mapped;
  }
  return m_mapped;
}

std::string read_text_file(const std::string& path) { return quillset::testing::read_file(path); }

bool wait_for_file_text(const std::string& path, const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The whole file is reread every 20 ms until the needle shows up or the deadline passes.
  while (read_text_file(path).find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_directory_text(const std::string& dir) {
  std::string text;
  // A missing or unreadable directory yields an empty string rather than an exception.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    // Files are appended in the iterator's order, which the filesystem does not specify.
    if (entry.is_regular_file()) text += read_text_file(entry.path().string());
  }
  return text;
}

}  // namespace quillset_desktop::e2e
