/*
 * Brings up the accessibility bus a test reads from and reads applications' accessible trees over
 * it. AccessibilityBus either runs a private session bus through SessionBus or spawns
 * at-spi-bus-launcher on a session bus it is given. wait_until_ready then asks org.a11y.Bus for
 * the accessibility bus's address and calls the registry so that it is activated. AtspiReader
 * holds one GDBusConnection to that address, and each of its queries goes through `call`, which
 * sends the D-Bus method asynchronously and iterates this thread's main context until the reply
 * arrives. Waits are loops of a full query followed by a short `pump_for`, ending when a deadline
 * passes.
 */
#include "quillset/gui/testing/atspi.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "quillset/base/testing/environment.h"
#include "quillset/base/testing/read_file.h"
#include "quillset/base/testing/session_bus.h"
#include "quillset/gui/testing/xvfb_display.h"

namespace quillset::gui::testing {
namespace {

using namespace std::chrono_literals;

// The registry's root object lists every registered application as its children, which is what
// wait_for_application scans.
constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kAction = "org.a11y.atspi.Action";
// The default bound on one D-Bus round trip; `call` passes it to GDBus in milliseconds, so a
// silent peer yields an error after 5 s rather than a hang.
constexpr std::chrono::milliseconds kCallTimeout = 5s;
// An absolute path, spawned with posix_spawn (not posix_spawnp), so PATH is never searched.
constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

using Clock = std::chrono::steady_clock;

// Takes ownership of `error`: it returns the message and frees the GError, and a null error gives
// "unknown error".
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) {
    g_error_free(error);
  }
  return text;
}

// Runs this thread's main context for `duration`: GTK in this process keeps
// answering while a wait goes on.
void pump_for(std::chrono::milliseconds duration) {
  // The timer flips `expired` once and removes itself. Until then every ready source on the
  // context is dispatched, so pump_for(20ms) also serves any D-Bus requests that GTK answers on
  // this thread.
  GMainContext* context = g_main_context_ref_thread_default();
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(duration.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!expired) {
    g_main_context_iteration(context, TRUE);
  }
  // The timer is destroyed before returning, so its callback can never write to the `expired`
  // local after this frame is gone; the unref balances g_timeout_source_new.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_unref(context);
}

// The async callback fills this in; `done` is set only after `reply` or `error` has been written.
struct PendingCall {
  bool done = false;
  GVariant* reply = nullptr;
  GError* error = nullptr;
};

// One method call, answered while this thread's main context runs (a
// blocking call would stall a GTK that lives on this same thread).
Result<GVariant*, std::string> call(GDBusConnection* connection, const char* bus_name, const char* path,
                                    const char* interface, const char* method, GVariant* parameters,
                                    const GVariantType* reply_type,
                                    std::chrono::milliseconds timeout = kCallTimeout) {
  // `pending` lives on this stack, so the loop below must not end before the callback has run.
  // GDBus completes every call, with an error on time-out, so `done` does become true. A
  // successful reply is returned owned, and the caller must unref it.
  GMainContext* context = g_main_context_ref_thread_default();
  PendingCall pending;
  g_dbus_connection_call(
      connection, bus_name, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(timeout.count()), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<PendingCall*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
        p->done = true;
      },
      &pending);
  while (!pending.done) {
    g_main_context_iteration(context, TRUE);
  }
  g_main_context_unref(context);
  // The error names the interface, method, bus name and path, e.g.
  // "org.a11y.atspi.Accessible.GetChildren on :1.5 /...: <GDBus message>".
  if (pending.reply == nullptr) {
    return Unexpected(fmt::format("{}.{} on {} {}: {}", interface, method, bus_name, path, take_error(pending.error)));
  }
  return pending.reply;
}

// Properties.Get answers "(v)": the boxed value is unwrapped here, and the returned inner GVariant
// belongs to the caller.
Result<GVariant*, std::string> get_property(GDBusConnection* connection, const AccessibleRef& node,
                                            const char* interface, const char* property) {
  auto reply = call(connection, node.bus_name.c_str(), node.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"));
  if (!reply) {
    return Unexpected(reply.error());
  }
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  g_variant_unref(*reply);
  return value;
}

// Each element is a (bus name, object path) pair. The "&" formats borrow strings from `array`, and
// they are copied into std::string before the caller unrefs it.
std::vector<AccessibleRef> refs_of(GVariant* array) {
  std::vector<AccessibleRef> refs;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* bus_name = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &bus_name, &path)) {
    refs.push_back({bus_name, path});
  }
  return refs;
}

// A client-authenticated message-bus connection (it says Hello). Closing and unreffing it is left
// to the caller.
Result<GDBusConnection*, std::string> connect_to(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    return Unexpected(fmt::format("cannot connect to {}: {}", address, take_error(error)));
  }
  // Without this, GDBus would end the process when the bus went away, for example when the test
  // stops the bus first.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

// The bus processes start from this process's environment without the listed variables, and then
// get fixed values for three of them, so the test's own display, bus and data directories never
// leak in.
std::vector<std::string> bus_environment(const std::string& dir) {
  auto env = quillset::testing::environment_without({"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                                                     "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_DATA_DIRS",
                                                     "GSETTINGS_BACKEND"});
  // The bus finds org.a11y.Bus's activation file here, whatever data
  // directories the test set up for itself.
  env.emplace_back("XDG_DATA_DIRS=/usr/local/share:/usr/share");
  // The accessibility bus's socket goes into a directory of this bus only.
  env.push_back("XDG_RUNTIME_DIR=" + dir);
  // GSettings' in-memory backend: settings read or written under the bus are never stored on disk.
  env.emplace_back("GSETTINGS_BACKEND=memory");
  return env;
}

// "{:{}}" pads an empty string to depth*2 spaces: a node at depth 2 gives `    push button "OK"`
// followed by a newline.
void append_outline(const AccessibleNode& node, int depth, std::string& out) {
  out += fmt::format("{:{}}{} \"{}\"\n", "", depth * 2, node.role, node.name);
  for (const auto& child : node.children) {
    append_outline(child, depth + 1, out);
  }
}

}  // namespace

// --- AccessibilityBus --------------------------------------------------------

Result<void, std::string> AccessibilityBus::wait_until_ready(Clock::time_point deadline,
                                                            const std::function<std::string()>& log) {
  // Both starting paths end here. Each connection opened here is closed and unreffed before
  // returning, on success and on every error after it was made.
  auto session = connect_to(m_session_address);
  if (!session) {
    return Unexpected(session.error());
  }
  // The time left, never below 1 ms, so a call made just after the deadline still gets a valid
  // positive time-out and fails quickly instead of being skipped.
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  // A launcher of our own claims org.a11y.Bus when it is up; on a bus that
  // activates services, asking for the address starts one.
  while (!m_session) {
    auto owned = call(*session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"), left());
    gboolean has_owner = FALSE;
    if (owned) {
      g_variant_get(*owned, "(b)", &has_owner);
      g_variant_unref(*owned);
    }
    if (has_owner) {
      break;
    }
    int status = 0;
    // Gives up when the NameHasOwner call failed, the deadline has passed, or the spawned launcher
    // has exited (waitpid with WNOHANG returns its pid only then).
    if (!owned || Clock::now() >= deadline || ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      g_dbus_connection_close_sync(*session, nullptr, nullptr);
      g_object_unref(*session);
      return Unexpected(fmt::format("at-spi-bus-launcher did not come up on the session bus: {}", log()));
    }
    // Polls roughly every 10 ms while keeping this thread's main context running.
    pump_for(10ms);
  }
  auto address = call(*session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                      G_VARIANT_TYPE("(s)"), left());
  // The session connection is only needed for the address, so it is closed before the result is
  // checked.
  g_dbus_connection_close_sync(*session, nullptr, nullptr);
  g_object_unref(*session);
  if (!address) {
    return Unexpected(fmt::format("no accessibility bus (is at-spi2-core installed?): {}; {}", address.error(), log()));
  }
  const char* text = nullptr;
  g_variant_get(*address, "(&s)", &text);
  // "&s" borrows from the reply, so the address is copied before the reply is unreffed.
  m_a11y_address = text;
  g_variant_unref(*address);

  // And the registry, which applications register with, is activated on it.
  auto a11y = connect_to(m_a11y_address);
  if (!a11y) {
    return Unexpected(a11y.error());
  }
  // Only success matters: GetChildren on the registry root fails unless the registry is up (or is
  // activated by this call). The children themselves are dropped.
  auto registry = call(*a11y, kRegistryName, kRootPath, kAccessible, "GetChildren", nullptr,
                       G_VARIANT_TYPE("(a(so))"), left());
  g_dbus_connection_close_sync(*a11y, nullptr, nullptr);
  g_object_unref(*a11y);
  if (!registry) {
    return Unexpected(fmt::format("the AT-SPI registry did not start: {}; {}", registry.error(), log()));
  }
  g_variant_unref(*registry);
  return {};
}

// One deadline covers both the session bus start-up and the readiness wait. On any error `bus` is
// destroyed here, which stops whatever was already started.
Result<std::unique_ptr<AccessibilityBus>, std::string> AccessibilityBus::start(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_ptr<AccessibilityBus> bus(new AccessibilityBus());
  quillset::testing::SessionBus::Options options;
  options.environment = bus_environment(bus->m_dir.path());
  options.timeout = timeout;
  auto session = quillset::testing::SessionBus::start(options);
  if (!session) {
    return Unexpected(session.error());
  }
  bus->m_session = std::move(*session);
  bus->m_session_address = bus->m_session->address();
  // The log lambda holds a raw pointer to the SessionBus owned by `bus`, and that object outlives
  // the call.
  auto ready = bus->wait_until_ready(deadline, [session = bus->m_session.get()] { return session->log(); });
  if (!ready) {
    return Unexpected(ready.error());
  }
  return bus;
}

// `m_session` stays null on this path, which is what makes wait_until_ready poll for the
// launcher's name before asking for the address.
Result<std::unique_ptr<AccessibilityBus>, std::string> AccessibilityBus::start_on(const std::string& session_bus_address,
                                                                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_ptr<AccessibilityBus> bus(new AccessibilityBus());
  bus->m_session_address = session_bus_address;
  const std::string log_path = bus->m_dir / "launcher.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The launcher's stderr is appended to a file in the object's temporary directory and quoted in
  // error messages; stdin and stdout go to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session makes the launcher a process group leader with the group id equal to its pid,
  // which is what lets the destructor signal `-m_pid` and reach its children too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<const char*> argv = {kLauncher, "--launch-immediately", nullptr};
  auto env_strings = bus_environment(bus->m_dir.path());
  env_strings.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_bus_address);
  // envp points into `env_strings`, which must stay alive and unchanged until posix_spawn has
  // returned.
  std::vector<char*> envp;
  for (auto& entry : env_strings) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, kLauncher, &actions, &attributes, const_cast<char* const*>(argv.data()), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn reports failure through its return value, not errno, so that value is what goes to
  // strerror.
  if (spawned != 0) {
    return Unexpected(fmt::format("cannot start {} (is at-spi2-core installed?): {}", kLauncher, std::strerror(spawned)));
  }
  bus->m_pid = pid;
  auto ready = bus->wait_until_ready(deadline, [log_path] { return quillset::testing::read_file(log_path); });
  if (!ready) {
    return Unexpected(ready.error());
  }
  return bus;
}

// When there is a launcher pid, its whole process group is terminated and the launcher is reaped.
// Only after that is an owned session bus released.
AccessibilityBus::~AccessibilityBus() {
  m_shared_connection.reset();
  if (m_pid > 0) {
    // A launcher of our own on someone else's bus: it and its accessibility
    // bus are our process group.
    ::kill(-m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  // Our own session, when we have one, ends with its object: the bus stops,
  // and the launcher and its accessibility bus follow it.
  m_session.reset();
}

// Only these two variables. DISPLAY is not among them and has to be set separately.
std::vector<std::pair<std::string, std::string>> AccessibilityBus::app_environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", m_session_address}, {"GTK_A11Y", "atspi"}};
}

// The names being set are also removed from the inherited environment, so no variable appears
// twice: an inherited GTK_A11Y=none is dropped and GTK_A11Y=atspi is appended.
std::vector<std::string> AccessibilityBus::app_environ() const {
  const auto wanted = app_environment();
  std::vector<std::string_view> replaced = {"NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS"};
  for (const auto& [name, value] : wanted) {
    replaced.push_back(name);
  }
  auto env = quillset::testing::environment_without(replaced);
  for (const auto& [name, value] : wanted) {
    env.push_back(name + "=" + value);
  }
  return env;
}

void AccessibilityBus::use_in_this_process() {
  for (const auto& [name, value] : app_environment()) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ::unsetenv("NO_AT_BRIDGE");
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  m_shared_connection.use(m_session_address);
}

// A function-local static, initialised once even under concurrent calls. A failure is cached as
// well, so later calls return the same error without trying again.
Result<AccessibilityBus*, std::string> ensure_accessibility_in_this_process() {
  static const Result<AccessibilityBus*, std::string> bus = []() -> Result<AccessibilityBus*, std::string> {
    // The display comes first: ensure_xvfb_display sets its no-accessibility defaults, and
    // use_in_this_process below has to run after it to override them.
    if (ensure_xvfb_display().empty()) {
      return Unexpected(std::string("no X server: Xvfb did not start"));
    }
    auto started = AccessibilityBus::start();
    if (!started) {
      return Unexpected(started.error());
    }
    // Kept to the end of the process: GTK connects to the bus only once.
    static std::unique_ptr<AccessibilityBus> kept = std::move(*started);
    kept->use_in_this_process();
    return kept.get();
  }();
  return bus;
}

// --- AccessibleNode ----------------------------------------------------------

const AccessibleNode* AccessibleNode::find(std::string_view wanted_role, std::string_view wanted_name) const {
  // Pre-order search: the node itself is tested before its children, so the first match in reading
  // order wins. An empty wanted_name matches any name, but an empty wanted_role matches only an
  // empty role.
  if (role == wanted_role && (wanted_name.empty() || name == wanted_name)) {
    return this;
  }
  for (const auto& child : children) {
    if (const AccessibleNode* found = child.find(wanted_role, wanted_name)) {
      return found;
    }
  }
  return nullptr;
}

std::string AccessibleNode::outline() const {
  std::string out;
  append_outline(*this, 0, out);
  return out;
}

// --- AtspiReader -------------------------------------------------------------

Result<AtspiReader, std::string> AtspiReader::connect(const AccessibilityBus& bus) {
  return connect(bus.accessibility_bus_address());
}

Result<AtspiReader, std::string> AtspiReader::connect(const std::string& accessibility_bus_address) {
  auto connection = connect_to(accessibility_bus_address);
  if (!connection) {
    return Unexpected(connection.error());
  }
  return AtspiReader(*connection);
}

// The moved-from reader is left with a null connection, so its destructor does nothing.
AtspiReader::AtspiReader(AtspiReader&& other) noexcept : m_connection(std::exchange(other.m_connection, nullptr)) {}

AtspiReader& AtspiReader::operator=(AtspiReader&& other) noexcept {
  if (this != &other) {
    if (m_connection != nullptr) g_object_unref(m_connection);
    m_connection = std::exchange(other.m_connection, nullptr);
  }
  return *this;
}

AtspiReader::~AtspiReader() {
  if (m_connection != nullptr) {
    g_dbus_connection_close_sync(G_DBUS_CONNECTION(m_connection), nullptr, nullptr);
    g_object_unref(m_connection);
  }
}

// Each round lists the registry's applications and asks the bus daemon for the Unix process id
// behind each application's bus name. The deadline is checked only after a full round, so even a
// zero time-out gets one look.
Result<AccessibleRef, std::string> AtspiReader::wait_for_application(pid_t pid, std::chrono::milliseconds timeout) {
  auto* connection = G_DBUS_CONNECTION(m_connection);
  const auto deadline = Clock::now() + timeout;
  std::string last_error;
  while (true) {
    auto apps = children({kRegistryName, kRootPath});
    if (!apps) {
      last_error = apps.error();
    } else {
      for (const auto& app : *apps) {
        auto owner = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", app.bus_name.c_str()),
                          G_VARIANT_TYPE("(u)"));
        if (!owner) {
          continue;  // gone meanwhile
        }
        guint32 owner_pid = 0;
        g_variant_get(*owner, "(u)", &owner_pid);
        g_variant_unref(*owner);
        if (static_cast<pid_t>(owner_pid) == pid) {
          return app;
        }
      }
      // Kept for the time-out message, e.g. "3 applications registered, none of process 4242".
      last_error = fmt::format("{} applications registered, none of process {}", apps->size(), pid);
    }
    if (Clock::now() >= deadline) {
      return Unexpected(fmt::format("no accessible application of process {}: {}", pid, last_error));
    }
    pump_for(20ms);
  }
}

Result<std::string, std::string> AtspiReader::role(const AccessibleRef& node) {
  // The numeric role is what screen readers go by (GetRoleName answers
  // with the toolkit's own role names).
  auto reply = call(G_DBUS_CONNECTION(m_connection), node.bus_name.c_str(), node.path.c_str(), kAccessible, "GetRole",
                    nullptr, G_VARIANT_TYPE("(u)"));
  if (!reply) {
    return Unexpected(reply.error());
  }
  guint32 code = 0;
  g_variant_get(*reply, "(u)", &code);
  g_variant_unref(*reply);
  // atspi_role_get_name returns a newly allocated string, or null for a code it does not know,
  // which then reads "role 999" for code 999.
  gchar* text = atspi_role_get_name(static_cast<AtspiRole>(code));
  if (text == nullptr) {
    return fmt::format("role {}", code);
  }
  std::string result = text;
  g_free(text);
  return result;
}

Result<std::string, std::string> AtspiReader::name(const AccessibleRef& node) {
  auto value = get_property(G_DBUS_CONNECTION(m_connection), node, kAccessible, "Name");
  if (!value) {
    return Unexpected(value.error());
  }
  // A Name that is not a string reads as empty rather than as an error.
  std::string result = g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(*value, nullptr) : "";
  g_variant_unref(*value);
  return result;
}

Result<std::vector<AccessibleRef>, std::string> AtspiReader::children(const AccessibleRef& node) {
  auto reply = call(G_DBUS_CONNECTION(m_connection), node.bus_name.c_str(), node.path.c_str(), kAccessible,
                    "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"));
  if (!reply) {
    return Unexpected(reply.error());
  }
  // The reply is a one-element tuple, and its element 0 is the a(so) array of children.
  GVariant* array = g_variant_get_child_value(*reply, 0);
  auto refs = refs_of(array);
  g_variant_unref(array);
  g_variant_unref(*reply);
  return refs;
}

// Three round trips per node (role, name, children), so a 10-node tree takes 30 calls. One failed
// call anywhere fails the whole read, and wait_for_node simply reads again.
Result<AccessibleNode, std::string> AtspiReader::read_tree(const AccessibleRef& node) {
  AccessibleNode result;
  result.ref = node;
  auto r = role(node);
  if (!r) return Unexpected(r.error());
  result.role = std::move(*r);
  auto n = name(node);
  if (!n) return Unexpected(n.error());
  result.name = std::move(*n);
  auto kids = children(node);
  if (!kids) return Unexpected(kids.error());
  for (const auto& kid : *kids) {
    auto subtree = read_tree(kid);
    if (!subtree) return Unexpected(subtree.error());
    result.children.push_back(std::move(*subtree));
  }
  return result;
}

Result<AccessibleNode, std::string> AtspiReader::wait_for_node(const AccessibleRef& root, std::string_view wanted_role,
                                                             std::string_view wanted_name,
                                                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Holds either the last tree's outline or the last read error, so a time-out message shows what
  // was actually seen.
  std::string last;
  while (true) {
    // A re-render can replace nodes while the tree is read: read again.
    auto tree = read_tree(root);
    if (tree) {
      if (const AccessibleNode* found = tree->find(wanted_role, wanted_name)) {
        return *found;
      }
      last = tree->outline();
    } else {
      last = tree.error();
    }
    if (Clock::now() >= deadline) {
      return Unexpected(fmt::format("no {} \"{}\" appeared; last read:\n{}", wanted_role, wanted_name, last));
    }
    pump_for(20ms);
  }
}

// ATSPI_COORD_TYPE_WINDOW asks for coordinates relative to the node's window. The reply nests the
// four ints in an inner tuple, hence "((iiii))".
Result<Extents, std::string> AtspiReader::extents(const AccessibleRef& node) {
  auto reply = call(G_DBUS_CONNECTION(m_connection), node.bus_name.c_str(), node.path.c_str(),
                    "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", guint32{ATSPI_COORD_TYPE_WINDOW}),
                    G_VARIANT_TYPE("((iiii))"));
  if (!reply) {
    return Unexpected(reply.error());
  }
  Extents e;
  g_variant_get(*reply, "((iiii))", &e.x, &e.y, &e.width, &e.height);
  g_variant_unref(*reply);
  return e;
}

Result<std::vector<std::string>, std::string> AtspiReader::actions(const AccessibleRef& node) {
  // Interfaces are checked first, so a node without the Action interface yields an empty list
  // instead of a D-Bus error from GetActions.
  auto interfaces = call(G_DBUS_CONNECTION(m_connection), node.bus_name.c_str(), node.path.c_str(), kAccessible,
                         "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)"));
  if (!interfaces) {
    return Unexpected(interfaces.error());
  }
  const char** names = nullptr;
  // "^a&s" builds a new array of strings borrowed from the reply: g_free releases only the array,
  // and the strings go with the reply's unref.
  g_variant_get(*interfaces, "(^a&s)", &names);
  bool has_action = false;
  for (const char** i = names; i != nullptr && *i != nullptr; ++i) {
    has_action = has_action || g_strcmp0(*i, kAction) == 0;
  }
  g_free(names);
  g_variant_unref(*interfaces);
  if (!has_action) {
    return std::vector<std::string>{};
  }
  auto reply = call(G_DBUS_CONNECTION(m_connection), node.bus_name.c_str(), node.path.c_str(), kAction, "GetActions",
                    nullptr, G_VARIANT_TYPE("(a(sss))"));
  if (!reply) {
    return Unexpected(reply.error());
  }
  std::vector<std::string> result;
  GVariantIter* iter = nullptr;
  g_variant_get(*reply, "(a(sss))", &iter);
  const char* action_name = nullptr;
  // Each action is a (sss) triple; only the first field is kept, and the null pointers tell
  // GVariant to skip the other two.
  while (g_variant_iter_next(iter, "(&s&s&s)", &action_name, nullptr, nullptr)) {
    result.emplace_back(action_name);
  }
  g_variant_iter_free(iter);
  g_variant_unref(*reply);
  return result;
}

Result<void, std::string> AtspiReader::do_action(const AccessibleRef& node, std::string_view action) {
  auto names = actions(node);
  if (!names) {
    return Unexpected(names.error());
  }
  // The action's position in the GetActions list is the index DoAction expects. For example,
  // "click" matches "Click" at index 0 and sends DoAction(0). Only the first match is tried.
  for (std::size_t i = 0; i < names->size(); ++i) {
    // A string_view is not null-terminated, so a std::string copy is made for the C comparison,
    // which ignores ASCII case.
    if (g_ascii_strcasecmp((*names)[i].c_str(), std::string(action).c_str()) != 0) {
      continue;
    }
    auto reply = call(G_DBUS_CONNECTION(m_connection), node.bus_name.c_str(), node.path.c_str(), kAction, "DoAction",
                      g_variant_new("(i)", static_cast<gint32>(i)), G_VARIANT_TYPE("(b)"));
    if (!reply) {
      return Unexpected(reply.error());
    }
    gboolean done = FALSE;
    g_variant_get(*reply, "(b)", &done);
    g_variant_unref(*reply);
    // DoAction answers false when the application declines; an answer of true means it was
    // accepted, not that its effect has happened yet.
    if (!done) {
      return Unexpected(fmt::format("the application refused the {} action", action));
    }
    return {};
  }
  return Unexpected(fmt::format("no {} action (the node has {})", action, names->size()));
}

}  // namespace quillset::gui::testing
