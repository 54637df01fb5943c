#include "quillset/base/testing/shared_session_connection.h"

#include <stdlib.h>

#include <gio/gio.h>

namespace quillset::testing {

void SharedSessionConnection::use(const std::string& bus_address) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  GError* error = nullptr;
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (shared == nullptr) {
    // The test's first call on the bus reports it, with its own words.
    g_error_free(error);
    return;
  }
  g_dbus_connection_set_exit_on_close(shared, FALSE);
  reset();
  m_connection = shared;
}

void SharedSessionConnection::reset() {
  if (m_connection != nullptr) {
    g_object_unref(m_connection);
    m_connection = nullptr;
  }
}

}  // namespace quillset::testing
