/*
 * Tracks whether windows should look light or dark and calls a callback when that answer changes.
 * Monitor reads the desktop portal's colour scheme over the session bus when one is reachable,
 * subscribes to its SettingChanged signal, and also listens to two GtkSettings properties.
 * compute() prefers the portal's last known value and otherwise falls back to GtkSettings.
 * update() recomputes after any of these signals and fires on_change only when the result flips.
 * The destructor unsubscribes and disconnects before dropping its references, because every
 * callback holds a raw pointer to the Monitor.
 */
#include "appearance_monitor.h"

#include <cstring>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "quillset/logging/log.h"

namespace quillset::gui::detail {
namespace {

constexpr std::string_view kLogTarget = "gui::window";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kPortalTimeoutMs = 1000;

// Unwraps nested variants ("Read" wraps the value once more than "ReadOne").
std::optional<unsigned> color_scheme_of(GVariant* value) {
  // Takes its own reference so each level can be unreffed the same way; the caller's reference to
  // value stays its own. A Read reply's v(v(u)) unwraps twice to the uint32.
  GVariant* current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  std::optional<unsigned> scheme;
  // Any other type at the bottom gives nullopt, which callers treat as the portal not answering.
  if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) {
    scheme = g_variant_get_uint32(current);
  }
  g_variant_unref(current);
  return scheme;
}

// Without DBUS_SESSION_BUS_ADDRESS or a bus socket in XDG_RUNTIME_DIR,
// GLib would try to autolaunch a bus (through X11); there is no portal then
// anyway.
bool session_bus_reachable() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return true;
  }
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    return false;
  }
  const std::string socket = std::string(runtime) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

class Monitor final : public AppearanceMonitor {
 public:
  explicit Monitor(std::function<void()> on_change) : m_on_change(std::move(on_change)) {
    m_settings = gtk_settings_get_default();
    if (m_settings != nullptr) {
      // Kept for the Monitor's lifetime and released in the destructor only after both handlers
      // are disconnected.
      g_object_ref(m_settings);
      // The swapped connection passes this as the first argument. Both signals lead to update,
      // which recomputes the whole appearance from every source.
      m_settings_handlers[0] = g_signal_connect_swapped(m_settings, "notify::gtk-application-prefer-dark-theme",
                                                        G_CALLBACK(+[](Monitor* self) { self->update(); }), this);
      m_settings_handlers[1] = g_signal_connect_swapped(m_settings, "notify::gtk-theme-name",
                                                        G_CALLBACK(+[](Monitor* self) { self->update(); }), this);
    }
    // Runs before compute so that the first m_current already reflects the portal's answer.
    connect_portal();
    m_current = compute();
  }

  ~Monitor() override {
    if (m_bus != nullptr) {
      // Unsubscribed before the connection is dropped, since the signal's user data is this and
      // must not be reached after destruction.
      if (m_portal_signal != 0) {
        g_dbus_connection_signal_unsubscribe(m_bus, m_portal_signal);
      }
      g_object_unref(m_bus);
    }
    if (m_settings != nullptr) {
      for (gulong handler : m_settings_handlers) {
        if (handler != 0) g_signal_handler_disconnect(m_settings, handler);
      }
      g_object_unref(m_settings);
    }
  }

  WindowAppearance appearance() const override { return m_current; }

 private:
  void connect_portal() {
    if (!session_bus_reachable()) {
      return;
    }
    GError* error = nullptr;
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (m_bus == nullptr) {
      QLOG_DEBUG(kLogTarget, "No session bus; following GTK's settings for the appearance",
                 field("operation", "appearance_portal"), field("error", error ? error->message : ""));
      g_clear_error(&error);
      return;
    }
    // Subscribe first so that a change between the read and the
    // subscription is not lost.
    m_portal_signal = g_dbus_connection_signal_subscribe(
        m_bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
            gpointer data) {
          auto* self = static_cast<Monitor*>(data);
          const char* ns = nullptr;
          const char* key = nullptr;
          GVariant* value = nullptr;
          // The &s strings borrow from parameters; the v value is a new reference, released below.
          g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
          // Other keys of the same namespace arrive on this subscription too, so the key is
          // checked here.
          if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
            if (auto scheme = color_scheme_of(value)) {
              // A value that is not a uint32 leaves the previous scheme in place.
              self->m_portal_scheme = *scheme;
              self->update();
            }
          }
          g_variant_unref(value);
        },
        this, nullptr);
    // Read after the subscription, so a signal that arrived in between is overwritten by a value
    // at least as new.
    m_portal_scheme = read_portal();
  }

  std::optional<unsigned> read_portal() {
    // ReadOne exists from version 2 of the interface; Read everywhere.
    const bool read_one = portal_version() >= 2;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, kPortalName, kPortalPath, kSettingsInterface,
                                                  read_one ? "ReadOne" : "Read", g_variant_new("(ss)", kNamespace, kKey),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs,
                                                  nullptr, &error);
    if (reply == nullptr) {
      QLOG_DEBUG(kLogTarget, "The desktop portal did not tell the colour scheme; following GTK's settings",
                 field("operation", "appearance_portal"), field("error", error ? error->message : ""));
      g_clear_error(&error);
      return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    auto scheme = color_scheme_of(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return scheme;
  }

  unsigned portal_version() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kSettingsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kPortalTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return 1;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A missing or non-uint32 version counts as 1, which selects Read.
    unsigned version = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 1;
    g_variant_unref(value);
    g_variant_unref(reply);
    return version;
  }

  WindowAppearance compute() const {
    // Once the portal has answered, GtkSettings are ignored, so their notifications recompute the
    // same result.
    if (m_portal_scheme) {
      return appearance_from_color_scheme(*m_portal_scheme);
    }
    if (m_settings == nullptr) {
      return WindowAppearance::Light;
    }
    gboolean prefer_dark = FALSE;
    char* theme = nullptr;
    g_object_get(m_settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    bool dark = prefer_dark != FALSE;
    if (theme != nullptr) {
      const std::size_t length = std::strlen(theme);
      // Case-insensitive suffix test: "Adwaita-dark" (12 chars) compares its last five, "-dark",
      // and is dark; a 4-char name such as "dark" never matches.
      dark = dark || (length >= 5 && g_ascii_strcasecmp(theme + length - 5, "-dark") == 0);
      g_free(theme);
    }
    return dark ? WindowAppearance::Dark : WindowAppearance::Light;
  }

  void update() {
    const WindowAppearance next = compute();
    // Notifications that leave the result unchanged, such as switching between two light themes,
    // do not reach on_change.
    if (next == m_current) {
      return;
    }
    m_current = next;
    m_on_change();
  }

  std::function<void()> m_on_change;
  GtkSettings* m_settings = nullptr;
  // One slot per connected GtkSettings signal; 0 means not connected, so the destructor skips it.
  gulong m_settings_handlers[2] = {0, 0};
  GDBusConnection* m_bus = nullptr;
  guint m_portal_signal = 0;
  std::optional<unsigned> m_portal_scheme;
  WindowAppearance m_current = WindowAppearance::Light;
};

}  // namespace

WindowAppearance appearance_from_color_scheme(unsigned value) {
  // Every value other than 1, including ones above 2, maps to Light.
  return value == 1 ? WindowAppearance::Dark : WindowAppearance::Light;
}

// The caller owns the monitor; destroying it ends all further on_change calls.
std::unique_ptr<AppearanceMonitor> make_appearance_monitor(std::function<void()> on_change) {
  return std::make_unique<Monitor>(std::move(on_change));
}

}  // namespace quillset::gui::detail
