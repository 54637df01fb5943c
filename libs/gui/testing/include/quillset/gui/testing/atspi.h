#pragma once
// Reads what assistive technology sees of a running GTK application: its
// accessible tree over AT-SPI (role, name, children of each node), a node
// found by role and name, and a button's click action. It speaks the AT-SPI
// D-Bus protocol through GIO and waits for replies by pumping this thread's
// main context, so it can read a window of this very process (GTK answers
// from the same loop) as well as one of another process.
//
// The bus. `AccessibilityBus::start()` runs a private session bus
// (dbus-run-session) and brings up the accessibility bus behind it
// (at-spi-bus-launcher, activated through org.a11y.Bus, with
// at-spi2-registryd activated on it). Everything stops with the object.
// `AccessibilityBus::start_on(address)` does the same behind a session bus
// that is already running.
//
// A window of this process:
//
//   auto bus = testing::ensure_accessibility_in_this_process();  // before GTK starts
//   ASSERT_TRUE(bus) << bus.error();
//   testing::DisplayApp app;                // GTK now exports its tree
//   ... open the window ...
//   auto reader = testing::AtspiReader::connect(**bus);
//   auto root = reader->wait_for_application(getpid());
//   auto button = reader->wait_for_node(*root, "push button", "Sign in to join");
//   ASSERT_TRUE(reader->click(button->ref));
//
// A window of another process (an end-to-end test of the real binary): start
// the bus, start Xvfb, and give the application under test, besides DISPLAY,
// every variable of `bus->app_environment()` (or spawn it with
// `bus->app_environ()`, this process's environment with them applied):
//   DBUS_SESSION_BUS_ADDRESS = the private session bus (GTK asks it for the
//                              accessibility bus's address),
//   GTK_A11Y = atspi          (not "none" or "test": those export nothing),
//   and no NO_AT_BRIDGE, AT_SPI_BUS_ADDRESS or GTK_A11Y of the test's own.
// Then `wait_for_application(child_pid)` finds it once its first window is
// up. GDK_BACKEND=x11 under Xvfb is the test's own choice, as usual. When the
// application also needs the Secret Service, put both on one session bus:
// `AccessibilityBus::start_on(secret_service_daemon->bus_address())`.
//
// Every wait is for the condition itself, bounded by a time-out; a missing
// bus, launcher or application is an error value, never a skip.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "quillset/base/result.h"
#include "quillset/base/testing/session_bus.h"
#include "quillset/base/testing/shared_session_connection.h"
#include "quillset/base/testing/temp_dir.h"

namespace quillset::gui::testing {

class AccessibilityBus {
 public:
  [[nodiscard]] static Result<std::unique_ptr<AccessibilityBus>, std::string> start(
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The accessibility bus behind a session bus someone else runs (the
  // Secret Service daemon's, say, when the application under test needs
  // both on one bus): runs at-spi-bus-launcher on it. Stopping the object
  // stops the launcher and the accessibility bus, not the session bus.
  [[nodiscard]] static Result<std::unique_ptr<AccessibilityBus>, std::string> start_on(
      const std::string& session_bus_address, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  const std::string& session_bus_address() const { return m_session_address; }
  const std::string& accessibility_bus_address() const { return m_a11y_address; }

  // What an application under test needs in its environment (name, value).
  std::vector<std::pair<std::string, std::string>> app_environment() const;
  // This process's environment with those set and NO_AT_BRIDGE and
  // AT_SPI_BUS_ADDRESS left out, as "NAME=value" entries for posix_spawn or
  // execve. Set DISPLAY first (ensure_xvfb_display does).
  std::vector<std::string> app_environ() const;
  // The same for GTK in this process: sets those variables, removes
  // NO_AT_BRIDGE and AT_SPI_BUS_ADDRESS, and keeps GLib's shared session
  // connection from ending the process when the bus stops. Call it before
  // GTK creates its first widget; GTK connects to the bus once a process.
  void use_in_this_process();

 private:
  AccessibilityBus() = default;
  [[nodiscard]] Result<void, std::string> wait_until_ready(std::chrono::steady_clock::time_point deadline,
                                                           const std::function<std::string()>& log);
  quillset::testing::TempDir m_dir;
  std::unique_ptr<quillset::testing::SessionBus> m_session;  // when the session bus is our own
  std::string m_session_address;
  std::string m_a11y_address;
  pid_t m_pid = -1;  // a launcher of our own on someone else's bus
  quillset::testing::SharedSessionConnection m_shared_connection;
};

// For tests that read their own process's windows: the test's Xvfb display
// (ensure_xvfb_display) and one accessibility bus for the whole process,
// started on the first call and used by this process from then on (it
// overrides the display set-up's no-accessibility defaults). Call it before
// the first DisplayApp or other GTK start; it lives until the process exits.
[[nodiscard]] Result<AccessibilityBus*, std::string> ensure_accessibility_in_this_process();

// One object on the accessibility bus.
struct AccessibleRef {
  std::string bus_name;
  std::string path;
  friend bool operator==(const AccessibleRef&, const AccessibleRef&) = default;
};

struct Extents {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Extents&, const Extents&) = default;
};

// A node as read, with its subtree.
struct AccessibleNode {
  AccessibleRef ref;
  std::string role;  // AT-SPI role name: "push button", "label", "panel", "landmark", ...
  std::string name;  // what a screen reader announces
  std::vector<AccessibleNode> children;

  // Depth first, this node included; null when nothing matches. An empty
  // `name` matches any name.
  const AccessibleNode* find(std::string_view role, std::string_view name = {}) const;
  // An indented "role "name"" outline, for failure messages.
  std::string outline() const;
};

class AtspiReader {
 public:
  [[nodiscard]] static Result<AtspiReader, std::string> connect(const AccessibilityBus& bus);
  [[nodiscard]] static Result<AtspiReader, std::string> connect(const std::string& accessibility_bus_address);
  AtspiReader(AtspiReader&& other) noexcept;
  AtspiReader& operator=(AtspiReader&& other) noexcept;
  ~AtspiReader();

  // The application root of process `pid`, once it has registered with the
  // registry.
  [[nodiscard]] Result<AccessibleRef, std::string> wait_for_application(pid_t pid,
                                                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  [[nodiscard]] Result<std::string, std::string> role(const AccessibleRef& node);
  [[nodiscard]] Result<std::string, std::string> name(const AccessibleRef& node);
  [[nodiscard]] Result<std::vector<AccessibleRef>, std::string> children(const AccessibleRef& node);
  // The subtree under `node`, read now.
  [[nodiscard]] Result<AccessibleNode, std::string> read_tree(const AccessibleRef& node);

  // The first node under `root` (depth first) with this role and name,
  // re-reading the tree until it appears. An empty `name` matches any.
  [[nodiscard]] Result<AccessibleNode, std::string> wait_for_node(const AccessibleRef& root, std::string_view role,
                                                                 std::string_view name = {},
                                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Where the node is drawn, in pixels from its window's top-left corner.
  [[nodiscard]] Result<Extents, std::string> extents(const AccessibleRef& node);

  // The names of the node's actions (GTK 4.8 gives a button one, "Click");
  // empty when it has none.
  [[nodiscard]] Result<std::vector<std::string>, std::string> actions(const AccessibleRef& node);
  // Runs the action named `action` (compared without case); an error when
  // the node has no such action or the application refuses it. It returns
  // once the application has accepted it: wait for what it changes.
  [[nodiscard]] Result<void, std::string> do_action(const AccessibleRef& node, std::string_view action);
  [[nodiscard]] Result<void, std::string> click(const AccessibleRef& node) { return do_action(node, "click"); }

 private:
  explicit AtspiReader(void* connection) : m_connection(connection) {}
  void* m_connection = nullptr;  // GDBusConnection to the accessibility bus
};

}  // namespace quillset::gui::testing
