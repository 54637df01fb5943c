#pragma once
// GLib keeps one session bus connection per process, made on first use from
// DBUS_SESSION_BUS_ADDRESS, and by default it raises SIGTERM when that bus
// goes away, which is how every test on a private bus ends. `use(address)`
// points this process at the bus, makes that shared connection now with the
// default turned off, and holds it until this object goes (or the next use):
// call it before anything in the process touches the session bus.

#include <string>

namespace quillset::testing {

class SharedSessionConnection {
 public:
  SharedSessionConnection() = default;
  ~SharedSessionConnection() { reset(); }
  SharedSessionConnection(const SharedSessionConnection&) = delete;
  SharedSessionConnection& operator=(const SharedSessionConnection&) = delete;

  void use(const std::string& bus_address);
  void reset();

 private:
  void* m_connection = nullptr;  // GDBusConnection
};

}  // namespace quillset::testing
