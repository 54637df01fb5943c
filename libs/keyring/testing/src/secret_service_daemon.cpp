/*
 * Builds a throwaway desktop session for tests: a temporary directory holding home, runtime, XDG
 * and D-Bus service directories, a session bus run through SessionBus with a shell script that may
 * start gnome-keyring-daemon, and optional service files that let the bus launch gcr-prompter.
 * start prepares the directories, writes the service files, starts the bus and then points this
 * process's shared GLib connection at its address. The script prints the bus address first and
 * afterwards reads commands on stdin, which restart_keyring uses to replace the daemon. Locking
 * goes through libsecret on this process's session bus, so it relies on start having redirected
 * it.
 */
#include "quillset/keyring/testing/secret_service_daemon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "quillset/base/testing/environment.h"

namespace quillset::keyring::testing {

namespace {

// gnome-keyring-daemon asks for its prompts through these names; the bus
// starts the prompter on the first request. Only these: the system's own
// service directory would also start a keyring for a bus that must have none.
constexpr const char* kPrompter = "/usr/libexec/gcr-prompter";
// Formatted at run time with the bus name and the prompter path; the braces are fmt placeholders,
// not text of the service file.
constexpr std::string_view kPrompterService = "[D-BUS Service]\nName={}\nExec={}\n";

// Runs inside the new bus session: start the keyring (a password on stdin
// creates and unlocks the login keyring) as our own child, so that it ends
// with us, wait for it on the bus, publish the bus address, then serve the
// test's commands on stdin until it closes (or dies), answering each.
constexpr const char* kSessionScript = R"(
keyring=
start_keyring() {
  if [ "$2" = login ]; then
    printf '%s' "$3" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  else
    gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null &
  fi
  keyring=$!
  gdbus wait --session --timeout 20 org.freedesktop.secrets >&2 || { kill "$keyring"; exit 1; }
}
stop_keyring() {
  if [ -n "$keyring" ]; then
    kill "$keyring"
    wait "$keyring"
    keyring=
  fi
}
if [ "$1" = keyring ]; then
  start_keyring "$@"
fi
printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS"
while read -r command; do
  if [ "$command" = restart ]; then
    stop_keyring
    start_keyring "$@"
    echo restarted
  fi
done
stop_keyring
)";

// Starts from this process's environment minus every variable that could lead the children to the
// real session, bus, display or keyring, then points home and each XDG directory into `dir`; with
// dir /tmp/k, HOME becomes /tmp/k/home.
std::vector<std::string> child_environment(const std::string& dir, const SecretServiceDaemon::Options& options) {
  auto env = quillset::testing::environment_without({"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                                     "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                                                     "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"});
  env.push_back("HOME=" + dir + "/home");
  env.push_back("XDG_RUNTIME_DIR=" + dir + "/run");
  env.push_back("XDG_DATA_HOME=" + dir + "/data");
  env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  env.push_back("XDG_CACHE_HOME=" + dir + "/cache");
  if (!options.display.empty()) {
    // For the prompter, which the bus starts with its own environment.
    env.push_back("DISPLAY=" + options.display);
    // Keeps the prompter on X11, off the accessibility bridge and on in-memory settings, so the
    // display is the only outside thing it uses.
    env.push_back("GDK_BACKEND=x11");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GSETTINGS_BACKEND=memory");
  }
  return env;
}

}  // namespace

Result<std::unique_ptr<SecretServiceDaemon>, std::string> SecretServiceDaemon::start(Kind kind) {
  Options options;
  options.kind = kind;
  return start(options);
}

Result<std::unique_ptr<SecretServiceDaemon>, std::string> SecretServiceDaemon::start(const Options& options) {
  // Built with new because the constructor is private, which make_unique cannot reach.
  std::unique_ptr<SecretServiceDaemon> daemon(new SecretServiceDaemon());
  const std::string& dir = daemon->m_dir.path();
  // Every sub-directory, including the one for service files, is restricted to its owner with mode
  // 0700.
  for (const char* sub : {"home", "run", "data", "config", "cache", "services"}) {
    std::filesystem::create_directories(dir + "/" + sub);
    ::chmod((dir + "/" + sub).c_str(), 0700);
  }
  quillset::testing::SessionBus::Options bus;
  // Engaged even when no prompter is wanted, so the bus gets an empty list of service directories
  // rather than none at all.
  bus.service_dirs.emplace();
  if (options.prompter) {
    // Fails before any service file is written when the prompter cannot be executed.
    if (::access(kPrompter, X_OK) != 0) {
      return Unexpected(fmt::format("the keyring prompter {} is not installed", kPrompter));
    }
    // One service file per bus name, both starting the same prompter executable.
    for (const char* name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
      std::ofstream service(fmt::format("{}/services/{}.service", dir, name));
      service << fmt::format(fmt::runtime(kPrompterService), name, kPrompter);
    }
    bus.service_dirs->push_back(dir + "/services");
  }
  bus.script = kSessionScript;
  // Positional arguments of the script: $1 decides whether a keyring daemon starts, $2 whether it
  // creates and unlocks a login keyring, and $3 is the password it then reads on stdin.
  bus.script_args = {options.kind == Kind::Keyring ? "keyring" : "bus-only", options.login_keyring ? "login" : "none",
                     std::string(kLoginPassword)};
  bus.environment = child_environment(dir, options);
  auto session = quillset::testing::SessionBus::start(bus);
  if (!session) {
    return Unexpected(session.error());
  }
  daemon->m_session = std::move(*session);
  // The shared connection moves to the private bus only after the bus is up, so a failed start
  // leaves this process's connection untouched.
  daemon->m_shared_connection.use(daemon->bus_address());
  return daemon;
}

std::string SecretServiceDaemon::log() const { return m_session->log(); }

const std::string& SecretServiceDaemon::bus_address() const { return m_session->address(); }


Result<void, std::string> SecretServiceDaemon::lock_default_keyring() const {
  GError* error = nullptr;
  // libsecret's shared service on this process's session bus, which start pointed at the private
  // bus.
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (secrets == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return Unexpected(message);
  }
  SecretCollection* login =
      secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (login == nullptr) {
    g_object_unref(secrets);
    // The alias lookup can return null with no error set, so the message falls back to fixed text.
    std::string message = error != nullptr ? error->message : "no default collection";
    g_clear_error(&error);
    return Unexpected(message);
  }
  // The lock call takes a list of objects; this one-element list, the collection and the service
  // are all released before the result is checked.
  GList* objects = g_list_append(nullptr, login);
  const gint locked = secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(secrets);
  // The result counts the objects locked, so anything other than 1 means the single collection
  // stayed unlocked.
  if (locked != 1) {
    std::string message = error != nullptr ? error->message : "the collection was not locked";
    g_clear_error(&error);
    return Unexpected(message);
  }
  return {};
}

Result<void, std::string> SecretServiceDaemon::restart_keyring() {
  // Drives the script's read loop, which kills and reaps the old daemon, starts a new one, waits
  // for the Secret Service name and only then echoes restarted.
  auto sent = m_session->send_line("restart");
  if (!sent) {
    return Unexpected(sent.error());
  }
  auto answer = m_session->read_line(std::chrono::seconds(20));
  // A timeout, a closed stream or any other line counts as a failed restart, and the message
  // appends the accumulated log to show why.
  if (!answer || *answer != "restarted") {
    return Unexpected(fmt::format("the keyring did not come back: {}; {}", answer ? *answer : answer.error(), log()));
  }
  return {};
}

SecretServiceDaemon::~SecretServiceDaemon() {
  // Order matters: the bus is stopped while the shared connection is still held, and only then is
  // the connection released.
  m_session.reset();
  m_shared_connection.reset();
}

// Changes only this process's environment variables, so it acts on lookups for a session bus made
// afterwards.
void remove_session_bus_from_environment(const std::string& empty_runtime_dir) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", empty_runtime_dir.c_str(), 1);
}

}  // namespace quillset::keyring::testing
