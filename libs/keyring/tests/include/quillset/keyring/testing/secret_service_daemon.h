#pragma once
// Test support: a private D-Bus session bus, started with dbus-run-session in
// a fresh temporary home, optionally with a real gnome-keyring-daemon whose
// login keyring is created and unlocked. The bus goes away with the object.
//
// Point this process at it with `use_in_this_process()` before the first
// D-Bus use: GLib keeps one session bus connection per process.

#include <memory>
#include <string>

#include <sys/types.h>

#include "quillset/base/result.h"

namespace quillset::keyring::testing {

class SecretServiceDaemon {
 public:
  enum class Kind {
    Keyring,  // gnome-keyring-daemon serves the Secret Service
    BusOnly,  // a session bus on which nothing serves the Secret Service
  };

  [[nodiscard]] static Result<std::unique_ptr<SecretServiceDaemon>, std::string> start(Kind kind = Kind::Keyring);
  ~SecretServiceDaemon();
  SecretServiceDaemon(const SecretServiceDaemon&) = delete;
  SecretServiceDaemon& operator=(const SecretServiceDaemon&) = delete;

  const std::string& bus_address() const { return m_address; }
  // Sets DBUS_SESSION_BUS_ADDRESS, and keeps GLib's shared connection (held
  // until this object goes) from ending this process when the bus stops at
  // the end of the test.
  void use_in_this_process();
  // Locks the default collection (the login keyring), as a screen lock
  // would. Needs use_in_this_process() first.
  [[nodiscard]] Result<void, std::string> lock_default_keyring() const;

 private:
  SecretServiceDaemon() = default;

  std::string m_dir;
  std::string m_address;
  pid_t m_pid = -1;
  int m_stdin = -1;
  void* m_shared_connection = nullptr;  // GDBusConnection
};

// Leaves this process with no session bus to find: no address variable, an
// empty runtime directory and no display to autolaunch one on.
void remove_session_bus_from_environment(const std::string& empty_runtime_dir);

}  // namespace quillset::keyring::testing
