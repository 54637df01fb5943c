#pragma once
// Test support: a private D-Bus session bus, started with dbus-run-session in
// a fresh temporary home, optionally with a real gnome-keyring-daemon whose
// login keyring is created and unlocked, and with the desktop's own keyring
// prompter (gcr) on an X display. The bus goes away with the object.
//
// Starting it points this process at it, so start it before the first D-Bus
// use: GLib keeps one session bus connection per process.

#include <memory>
#include <string>
#include <string_view>

#include "quillset/base/result.h"
#include "quillset/base/testing/session_bus.h"
#include "quillset/base/testing/shared_session_connection.h"
#include "quillset/base/testing/temp_dir.h"

namespace quillset::keyring::testing {

class SecretServiceDaemon {
 public:
  enum class Kind {
    Keyring,  // gnome-keyring-daemon serves the Secret Service
    BusOnly,  // a session bus on which nothing serves the Secret Service
  };

  struct Options {
    Kind kind = Kind::Keyring;
    // The X display the bus starts the prompter on; empty: no display.
    std::string display;
    // Whether the bus can start the desktop's keyring prompter (gcr-prompter).
    bool prompter = false;
    // Whether the daemon starts with a login keyring (created and unlocked
    // with kLoginPassword). Without one there is no default collection.
    bool login_keyring = true;
  };
  static constexpr std::string_view kLoginPassword = "x";

  // Also sets DBUS_SESSION_BUS_ADDRESS, and keeps GLib's shared connection
  // (held until this object goes) from ending this process when the bus stops
  // at the end of the test.
  [[nodiscard]] static Result<std::unique_ptr<SecretServiceDaemon>, std::string> start(Kind kind = Kind::Keyring);
  [[nodiscard]] static Result<std::unique_ptr<SecretServiceDaemon>, std::string> start(const Options& options);
  ~SecretServiceDaemon();
  SecretServiceDaemon(const SecretServiceDaemon&) = delete;
  SecretServiceDaemon& operator=(const SecretServiceDaemon&) = delete;

  const std::string& bus_address() const;
  // What the bus, the keyring daemon and the prompter wrote to stderr so far:
  // the reason when a prompt never showed.
  [[nodiscard]] std::string log() const;
  // Locks the default collection (the login keyring), as a screen lock
  // would.
  [[nodiscard]] Result<void, std::string> lock_default_keyring() const;
  // Stops the keyring daemon and starts a new one on the same bus and home,
  // as a desktop does when its keyring provider restarts; returns once the
  // new daemon serves the Secret Service.
  [[nodiscard]] Result<void, std::string> restart_keyring();

 private:
  SecretServiceDaemon() = default;

  quillset::testing::TempDir m_dir;  // the home and XDG directories
  std::unique_ptr<quillset::testing::SessionBus> m_session;
  quillset::testing::SharedSessionConnection m_shared_connection;
};

// Leaves this process with no session bus to find: no address variable, an
// empty runtime directory and no display to autolaunch one on.
void remove_session_bus_from_environment(const std::string& empty_runtime_dir);

}  // namespace quillset::keyring::testing
