#pragma once
// The launch configuration: everything the program takes from its
// environment, read once at start-up into one record. Reading is a pure
// function of an environment snapshot, so it can be tested without touching
// the process environment.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/store.h"

namespace quillset_desktop {

// A path as the operating system holds it: raw bytes, not necessarily UTF-8.
using RawPath = std::string;

// Raw values of environment variables, by name; an absent name is unset.
class EnvSnapshot {
 public:
  EnvSnapshot() = default;
  EnvSnapshot(std::initializer_list<std::pair<const std::string, std::string>> values) : m_values(values) {}

  // Reads every variable the launch configuration and the logging set-up use.
  static EnvSnapshot from_process();

  void set(std::string name, std::string value) { m_values[std::move(name)] = std::move(value); }
  std::optional<std::string> raw(std::string_view name) const;
  // The value when it is valid UTF-8, else nullopt (an unusable value counts as unset).
  std::optional<std::string> text(std::string_view name) const;
  // The valid UTF-8 value with Unicode white space trimmed; nullopt when blank.
  std::optional<std::string> trimmed(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> m_values;
};

// The session token store to use: the desktop keyring, or an in-memory store
// that lives for the process (optionally seeded with a token).
struct SystemKeyring {
  std::string service;
  friend bool operator==(const SystemKeyring&, const SystemKeyring&) = default;
};
struct MockKeyring {
  std::string service;
  std::optional<std::string> env_token;
  friend bool operator==(const MockKeyring&, const MockKeyring&) = default;
};
using SessionStoreConfig = std::variant<SystemKeyring, MockKeyring>;

inline constexpr std::string_view kDefaultKeyringService = "quillset";
inline constexpr std::string_view kReleasesPath = "/api/desktop/releases/latest";

struct LaunchConfig {
  RawPath settings_path;  // read by nothing: no code reads or writes the file
  RawPath settings_dir;   // keys the single-instance socket
  RawPath dictionary_dir;
  server::store::ServerConfig server;
  std::string releases_url;
  std::optional<RawPath> dictionary_index;
  SessionStoreConfig session_store;
  bool history_fixture = false;
  bool permission_mock = false;
};

struct SettingsLocation {
  RawPath settings_path;
  RawPath settings_dir;
  friend bool operator==(const SettingsLocation&, const SettingsLocation&) = default;
};

// The settings file and directory from the raw settings variables.
// `localappdata` is accepted and ignored: it never changes the result.
SettingsLocation resolve_settings_path(const std::optional<RawPath>& settings_path_var,
                                       const std::optional<RawPath>& home,
                                       const std::optional<RawPath>& xdg_config_home,
                                       const std::optional<RawPath>& localappdata);

// resolve_settings_path over the variables of `env`.
SettingsLocation resolve_settings_path(const EnvSnapshot& env);

LaunchConfig launch_config_from_env(const EnvSnapshot& env);

namespace paths {
// Appends `name` with a "/" between, unless `dir` is empty or ends in "/".
RawPath join(std::string_view dir, std::string_view name);
// The path without its last component (repeated "/", a trailing "/" and "."
// components after a "/" skipped); nullopt for "/" and the empty path.
std::optional<RawPath> directory_part(std::string_view path);
}  // namespace paths

}  // namespace quillset_desktop
