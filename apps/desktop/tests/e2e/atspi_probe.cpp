// atspi_probe: reads and drives the window of a running program through the
// accessibility tree (AT-SPI), as assistive technology would. Run it with
// the program's session bus in DBUS_SESSION_BUS_ADDRESS.
//
//   atspi_probe PID wait NAME TIMEOUT_MS   exit 0 once an element named NAME shows
//   atspi_probe PID click NAME TIMEOUT_MS  waits for the button named NAME and presses it
//   atspi_probe PID dump                   prints "role<TAB>name" for every element
//
// On a time-out it prints the tree it saw last, so a failing test shows why.
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

std::string take_string(gchar* text) {
  std::string value = text != nullptr ? text : "";
  g_free(text);
  return value;
}

// The program's application node on the desktop, or null.
AtspiAccessible* find_application(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return nullptr;
  AtspiAccessible* found = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count && found == nullptr; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid)) {
      found = app;
    } else {
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  return found;
}

// Visits every node below `node`, depth first; stops when `visit` says so.
bool walk(AtspiAccessible* node, int depth, const std::function<bool(AtspiAccessible*, int)>& visit) {
  if (visit(node, depth)) return true;
  const gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    const bool done = walk(child, depth + 1, visit);
    g_object_unref(child);
    if (done) return true;
  }
  return false;
}

std::string name_of(AtspiAccessible* node) { return take_string(atspi_accessible_get_name(node, nullptr)); }
std::string role_of(AtspiAccessible* node) { return take_string(atspi_accessible_get_role_name(node, nullptr)); }

std::string dump(pid_t pid) {
  AtspiAccessible* app = find_application(pid);
  if (app == nullptr) return "(no application with that process id on the accessibility bus)\n";
  std::string text;
  walk(app, 0, [&](AtspiAccessible* node, int depth) {
    text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + role_of(node) + "\t" + name_of(node) + "\n";
    return false;
  });
  g_object_unref(app);
  return text;
}

// Runs `act` on the first element named `name` (of role `role` when given).
bool with_element(pid_t pid, const std::string& name, const std::string& role,
                  const std::function<bool(AtspiAccessible*)>& act) {
  AtspiAccessible* app = find_application(pid);
  if (app == nullptr) return false;
  bool acted = false;
  walk(app, 0, [&](AtspiAccessible* node, int) {
    if (name_of(node) != name || (!role.empty() && role_of(node) != role)) return false;
    acted = act(node);
    return true;
  });
  g_object_unref(app);
  return acted;
}

bool press(AtspiAccessible* button) {
  AtspiAction* action = atspi_accessible_get_action_iface(button);
  if (action == nullptr) return false;
  GError* error = nullptr;
  const gboolean done = atspi_action_do_action(action, 0, &error);
  if (error != nullptr) {
    std::fprintf(stderr, "atspi_probe: action failed: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(action);
  return done != FALSE;
}

int usage() {
  std::fprintf(stderr, "usage: atspi_probe PID (wait NAME TIMEOUT_MS | click NAME TIMEOUT_MS | dump)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
  const std::string command = argv[2];
  if (atspi_init() < 0) {
    std::fprintf(stderr, "atspi_probe: cannot reach the accessibility bus\n");
    return 3;
  }
  if (command == "dump") {
    std::fputs(dump(pid).c_str(), stdout);
    return 0;
  }
  if ((command != "wait" && command != "click") || argc < 5) return usage();
  const std::string name = argv[3];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[4]));
  // The tree is read again until the element is there: the program renders
  // asynchronously, and nothing announces a particular label.
  while (std::chrono::steady_clock::now() < deadline) {
    const bool done = command == "wait" ? with_element(pid, name, "", [](AtspiAccessible*) { return true; })
                                        : with_element(pid, name, "push button", press);
    if (done) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "atspi_probe: no %s named \"%s\" in time; the tree was:\n%s",
               command == "click" ? "button" : "element", name.c_str(), dump(pid).c_str());
  return 1;
}
