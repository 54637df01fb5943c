#include "quillset/keyring/testing/secret_service_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace quillset::keyring::testing {

namespace {

constexpr std::string_view kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={}</listen>
  {}
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// gnome-keyring-daemon asks for its prompts through these names; the bus
// starts the prompter on the first request. Only these: the system's own
// service directory would also start a keyring for a bus that must have none.
constexpr const char* kPrompter = "/usr/libexec/gcr-prompter";
constexpr std::string_view kPrompterService = "[D-BUS Service]\nName={}\nExec={}\n";

// Runs inside the new bus session: start the keyring (a password on stdin
// creates and unlocks the login keyring) as our own child, so that it ends
// with us, wait for it on the bus, publish the bus address, then serve the
// test's commands on stdin until it closes (or dies).
constexpr const char* kSessionScript = R"(
keyring=
start_keyring() {
  if [ "$3" = login ]; then
    printf '%s' "$4" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>>"$1/session.log" &
  else
    gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>>"$1/session.log" &
  fi
  keyring=$!
  gdbus wait --session --timeout 20 org.freedesktop.secrets || { kill "$keyring"; exit 1; }
}
stop_keyring() {
  if [ -n "$keyring" ]; then
    kill "$keyring"
    wait "$keyring"
    keyring=
  fi
}
if [ "$2" = keyring ]; then
  start_keyring "$@"
fi
printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS" >"$1/address.tmp" && mv "$1/address.tmp" "$1/address"
restarts=0
while read -r command; do
  if [ "$command" = restart ]; then
    stop_keyring
    start_keyring "$@"
    restarts=$((restarts + 1))
    : >"$1/restarted.$restarts"
  fi
done
stop_keyring
)";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> child_environment(const std::string& dir, const SecretServiceDaemon::Options& options) {
  const std::vector<std::string_view> replaced = {
      "HOME=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
      "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=", "GNOME_KEYRING_CONTROL="};
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool keep = true;
    for (auto prefix : replaced) {
      keep = keep && !text.starts_with(prefix);
    }
    if (keep) {
      env.emplace_back(text);
    }
  }
  env.push_back("HOME=" + dir + "/home");
  env.push_back("XDG_RUNTIME_DIR=" + dir + "/run");
  env.push_back("XDG_DATA_HOME=" + dir + "/data");
  env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  env.push_back("XDG_CACHE_HOME=" + dir + "/cache");
  if (!options.display.empty()) {
    // For the prompter, which the bus starts with its own environment.
    env.push_back("DISPLAY=" + options.display);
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
  const Kind kind = options.kind;
  std::unique_ptr<SecretServiceDaemon> daemon(new SecretServiceDaemon());
  std::string templ = (std::filesystem::temp_directory_path() / "quillset-keyring-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    return Unexpected(std::string("mkdtemp failed"));
  }
  daemon->m_dir = templ;
  const std::string& dir = daemon->m_dir;
  for (const char* sub : {"home", "run", "data", "config", "cache", "bus", "services"}) {
    std::filesystem::create_directories(dir + "/" + sub);
    ::chmod((dir + "/" + sub).c_str(), 0700);
  }
  std::string service_dir;
  if (options.prompter) {
    if (::access(kPrompter, X_OK) != 0) {
      return Unexpected(fmt::format("the keyring prompter {} is not installed", kPrompter));
    }
    for (const char* name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
      std::ofstream service(fmt::format("{}/services/{}.service", dir, name));
      service << fmt::format(fmt::runtime(kPrompterService), name, kPrompter);
    }
    service_dir = fmt::format("<servicedir>{}/services</servicedir>", dir);
  }
  {
    std::ofstream config(dir + "/bus.conf");
    config << fmt::format(fmt::runtime(kBusConfig), dir + "/bus", service_dir);
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Unexpected(std::string("pipe failed"));
  }
  quillset::UniqueFd read_end(pipe_fds[0]);
  quillset::UniqueFd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string log_path = dir + "/session.log";
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session and process group, so the whole tree can be stopped.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  const std::string config_arg = "--config-file=" + dir + "/bus.conf";
  const std::string kind_arg = kind == Kind::Keyring ? "keyring" : "bus-only";
  const std::string login_arg = options.login_keyring ? "login" : "none";
  const std::string password(kLoginPassword);
  std::vector<const char*> argv = {"dbus-run-session", config_arg.c_str(), "--", "/bin/sh", "-c", kSessionScript,
                                   "sh", dir.c_str(), kind_arg.c_str(), login_arg.c_str(), password.c_str(), nullptr};
  auto env_strings = child_environment(dir, options);
  std::vector<char*> envp;
  for (auto& entry : env_strings) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "dbus-run-session", &actions, &attributes,
                                   const_cast<char* const*>(argv.data()), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  read_end.reset();
  if (spawned != 0) {
    return Unexpected(fmt::format("cannot start dbus-run-session: {}", std::strerror(spawned)));
  }
  daemon->m_pid = pid;
  daemon->m_stdin = std::move(write_end);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(dir + "/address")) {
      daemon->m_address = read_file(dir + "/address");
      while (!daemon->m_address.empty() && daemon->m_address.back() == '\n') {
        daemon->m_address.pop_back();
      }
      return daemon;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      daemon->m_pid = -1;
      return Unexpected(fmt::format("the bus session ended early: {}", read_file(log_path)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Unexpected(fmt::format("the bus session did not come up: {}", read_file(log_path)));
}

std::string SecretServiceDaemon::log() const { return read_file(m_dir + "/session.log"); }

void SecretServiceDaemon::use_in_this_process() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return;
  }
  // The shared connection raises SIGTERM when its bus goes away, and the bus
  // going away is how every test ends. Holding it keeps this one connection
  // the process's shared one until then.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (m_shared_connection != nullptr) {
    g_object_unref(m_shared_connection);
  }
  m_shared_connection = bus;
}

Result<void, std::string> SecretServiceDaemon::lock_default_keyring() const {
  GError* error = nullptr;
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
    std::string message = error != nullptr ? error->message : "no default collection";
    g_clear_error(&error);
    return Unexpected(message);
  }
  GList* objects = g_list_append(nullptr, login);
  const gint locked = secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(secrets);
  if (locked != 1) {
    std::string message = error != nullptr ? error->message : "the collection was not locked";
    g_clear_error(&error);
    return Unexpected(message);
  }
  return {};
}

Result<void, std::string> SecretServiceDaemon::restart_keyring() {
  constexpr std::string_view kCommand = "restart\n";
  if (::write(m_stdin.get(), kCommand.data(), kCommand.size()) != static_cast<ssize_t>(kCommand.size())) {
    return Unexpected(std::string("the bus session is gone"));
  }
  ++m_restarts;
  const std::string done = fmt::format("{}/restarted.{}", m_dir, m_restarts);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(done)) {
      return {};
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return Unexpected(fmt::format("the bus session ended: {}", read_file(m_dir + "/session.log")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Unexpected(fmt::format("the keyring did not come back: {}", read_file(m_dir + "/session.log")));
}

SecretServiceDaemon::~SecretServiceDaemon() {
  m_stdin.reset();
  if (m_pid > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
      if (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!ended) {
      ::kill(-m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  if (m_shared_connection != nullptr) {
    g_object_unref(m_shared_connection);
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

void remove_session_bus_from_environment(const std::string& empty_runtime_dir) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", empty_runtime_dir.c_str(), 1);
}

}  // namespace quillset::keyring::testing
