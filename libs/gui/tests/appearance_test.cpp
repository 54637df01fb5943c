/*
 * Tests how a window's appearance follows the desktop. FakePortal serves the portal's Settings
 * interface on a private session bus from its own thread. It answers Read and ReadOne with the
 * current colour scheme and emits SettingChanged when the test changes it. The parametrised case
 * checks both interface versions: the window reads the scheme once at opening and then reports
 * each change through observe_appearance. The last case has no portal, so it changes GTK's
 * settings instead. Colour scheme 1 maps to dark, and 0 and 2 map to light.
 */
#include <future>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "../src/appearance_monitor.h"
#include "quillset/base/testing/session_bus.h"
#include "quillset/gui/testing/display_app.h"
#include "quillset/gui/testing/xvfb_display.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"

namespace quillset::gui {
namespace {

using namespace std::chrono_literals;

// A session bus of the test process's own (CI has none). GLib keeps one
// session-bus connection per process, so every case of this binary uses the
// same bus, started once; it is never destroyed and ends with the process
// (also when that one is killed), never before it, so GLib's connection
// never sees it go.
struct ProcessBus {
  std::string address;  // empty when the bus did not start
  // Holds the start failure message when the bus did not start.
  std::string error;
};
const ProcessBus& process_session_bus() {
  static const ProcessBus bus = []() -> ProcessBus {
    auto started = quillset::testing::SessionBus::start();
    if (!started) return {{}, started.error()};
    return {started->release()->address(), {}};
  }();
  return bus;
}

// Only interface 0 of this XML is registered, with the two read methods, the change signal and the
// version property.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The desktop portal's settings interface, served from a thread of its own
// (the monitor's calls are synchronous on the UI thread).
class FakePortal {
 public:
  // Blocks until serve has registered the object and requested the name, so the monitor never
  // calls before the portal exists. Capturing ready by reference works because the constructor
  // waits here.
  FakePortal(const std::string& address, unsigned version, unsigned scheme) : m_version(version), m_scheme(scheme) {
    std::promise<void> ready;
    auto ready_future = ready.get_future();
    m_thread = std::thread([this, address, &ready] { serve(address, ready); });
    ready_future.wait();
  }
  ~FakePortal() {
    // Quits the loop from inside the portal's own context; serve then closes the connection, and
    // join waits for that.
    g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, m_loop);
    m_thread.join();
  }

  // Runs on the portal thread. It updates m_scheme so later reads agree with the signal, then
  // emits. It returns without waiting, so the test waits through run_until.
  void change_scheme(unsigned scheme) {
    struct Change {
      FakePortal* self;
      unsigned scheme;
    };
    g_main_context_invoke_full(m_context, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      auto* change = static_cast<Change*>(data);
      change->self->m_scheme = change->scheme;
      g_dbus_connection_emit_signal(change->self->m_connection, nullptr, "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.Settings", "SettingChanged",
                                    g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                  g_variant_new_uint32(change->scheme)),
                                    nullptr);
      // Flushes so the signal is written to the bus before the callback returns.
      g_dbus_connection_flush_sync(change->self->m_connection, nullptr, nullptr);
      return G_SOURCE_REMOVE;
    }, new Change{this, scheme}, [](gpointer data) { delete static_cast<Change*>(data); });
  }

  // Count the calls the portal has answered, one counter per method.
  int read_calls() const { return m_read_calls; }
  int read_one_calls() const { return m_read_one_calls; }

 private:
  // Pushes its own context as thread default, so the connection's method calls dispatch into
  // m_loop on this thread.
  void serve(const std::string& address, std::promise<void>& ready) {
    m_context = g_main_context_new();
    g_main_context_push_thread_default(m_context);
    m_loop = g_main_loop_new(m_context, FALSE);
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Every method call is answered with m_scheme, whatever namespace and key were asked for, and
    // every property read returns m_version.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakePortal*>(data);
          GVariant* value = g_variant_new_uint32(self->m_scheme);
          if (g_strcmp0(method, "ReadOne") == 0) {
            ++self->m_read_one_calls;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
          } else {
            // The old Read wraps the value in one more variant.
            ++self->m_read_calls;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_variant(value)));
          }
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer data) -> GVariant* {
          return g_variant_new_uint32(static_cast<FakePortal*>(data)->m_version);
        },
        nullptr,
        {}};
    // The object is in place before the name is requested, so it exists as soon as the name is
    // owned.
    g_dbus_connection_register_object(m_connection, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // Requests the portal's well-known name with no flags, and the reply is not inspected.
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
    ready.set_value();
    g_main_loop_run(m_loop);
    // Gives the portal's name up before the next case of this process asks
    // for it on the same bus.
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  unsigned m_version;
  // The current colour scheme, read by the method handler and replaced by change_scheme.
  unsigned m_scheme;
  int m_read_calls = 0;
  int m_read_one_calls = 0;
  std::thread m_thread;
  // Created on the portal thread; other threads reach them only through g_main_context_invoke.
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_connection = nullptr;
};

struct Blank {
  // The window's content does not matter here, so it renders an empty div.
  Element render(Window&, Context<Blank>&) { return div(); }
};

// Scheme 1 is dark, and both 0 and 2 map to light.
TEST(WindowAppearance, ColorSchemeValues) {
  EXPECT_EQ(detail::appearance_from_color_scheme(0), WindowAppearance::Light);
  EXPECT_EQ(detail::appearance_from_color_scheme(1), WindowAppearance::Dark);
  EXPECT_EQ(detail::appearance_from_color_scheme(2), WindowAppearance::Light);
}

// The parameter is the portal interface version that the fake reports.
class PortalAppearance : public ::testing::TestWithParam<unsigned> {};

TEST_P(PortalAppearance, FollowsThePortalAndReportsChanges) {
  ASSERT_FALSE(testing::ensure_xvfb_display().empty()) << testing::xvfb_display_error();
  const ProcessBus& started = process_session_bus();
  ASSERT_FALSE(started.address.empty()) << started.error;
  const std::string& bus = started.address;
  // The bus is set before the app is created, so the appearance lookup reaches this bus and the
  // fake portal on it.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  const unsigned version = GetParam();
  // Scheme 1, so the window should open dark.
  FakePortal portal(bus, version, 1);

  testing::DisplayApp app;
  ASSERT_TRUE(app.ok()) << app.error();
  auto handle = app.cx().open_window(WindowOptions{}, [](Window&, AppContext& cx) { return AnyView(cx.new_entity(Blank{})); });
  ASSERT_TRUE(handle.has_value());
  Window* window = app.window(*handle);
  EXPECT_EQ(window->appearance(), WindowAppearance::Dark);
  // Version 2 and above is read through ReadOne, and version 1 through Read; in either case
  // exactly one call is made at opening.
  if (version >= 2) {
    EXPECT_EQ(portal.read_one_calls(), 1);
  } else {
    EXPECT_EQ(portal.read_calls(), 1);
  }

  std::vector<WindowAppearance> seen;
  // The subscription is kept for the whole test; scheme 2 should then yield one Light report.
  auto subscription = window->observe_appearance([&](Window& w, AppContext&) { seen.push_back(w.appearance()); });
  portal.change_scheme(2);
  ASSERT_TRUE(app.run_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<WindowAppearance>{WindowAppearance::Light});
  portal.change_scheme(1);
  ASSERT_TRUE(app.run_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen.back(), WindowAppearance::Dark);
}

// Runs the portal case once for each interface version, 1 and 2.
INSTANTIATE_TEST_SUITE_P(InterfaceVersions, PortalAppearance, ::testing::Values(1u, 2u));

// No portal owns the name here: the fake gives it up when it ends, and without the process bus the
// address points to nothing.
TEST(WindowAppearance, FallsBackToGtkSettingsWithoutAPortal) {
  testing::DisplayApp app;
  ASSERT_TRUE(app.ok()) << app.error();
  auto handle = app.cx().open_window(WindowOptions{}, [](Window&, AppContext& cx) { return AnyView(cx.new_entity(Blank{})); });
  ASSERT_TRUE(handle.has_value());
  Window* window = app.window(*handle);
  EXPECT_EQ(window->appearance(), WindowAppearance::Light);

  int changes = 0;
  auto subscription = window->observe_appearance([&](Window&, AppContext&) { ++changes; });
  // Turning prefer-dark on should give Dark and exactly one change.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  ASSERT_TRUE(app.run_until([&] { return changes == 1; }));
  EXPECT_EQ(window->appearance(), WindowAppearance::Dark);
  // With prefer-dark off but a theme whose name ends in -dark, the appearance is expected to stay
  // Dark.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita-dark", nullptr);
  // The predicate never holds, so this just pumps the loop for 50 ms and ignores the result.
  app.run_until([] { return false; }, 50ms);
  EXPECT_EQ(window->appearance(), WindowAppearance::Dark);
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
  // Only the switch back to the plain theme should bring the count to two, ending in Light.
  ASSERT_TRUE(app.run_until([&] { return changes == 2; }));
  EXPECT_EQ(window->appearance(), WindowAppearance::Light);
}

}  // namespace
}  // namespace quillset::gui
