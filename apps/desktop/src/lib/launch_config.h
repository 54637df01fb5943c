#pragma once
// The launch configuration: everything the program takes from its
// environment, read once at start-up into one record. Reading is a pure
// function of an environment snapshot, so it can be tested without touching
// the process environment.

#include <optional>
#include <string>
#include <string_view>

#include "account/session_store_config.h"
#include "config/env_snapshot.h"
#include "config/raw_path.h"
#include "config/settings_location.h"
#include "server/server_config.h"

namespace quillset_desktop {

inline constexpr std::string_view kReleasesPath = "/api/desktop/releases/latest";

// settings_path, dictionary_dir, releases_url, dictionary_index,
// history_fixture and permission_mock are read by nothing; they stay as this
// record's account of what the environment asked for, and the application
// initialisation releases them unread.
struct LaunchConfig {
  RawPath settings_path;  // no code reads or writes the file
  RawPath settings_dir;   // keys the single-instance socket
  RawPath dictionary_dir;
  server::store::ServerConfig server;
  std::string releases_url;
  std::optional<RawPath> dictionary_index;
  SessionStoreConfig session_store;
  bool history_fixture = false;
  bool permission_mock = false;
};

LaunchConfig launch_config_from_env(const EnvSnapshot& env);

}  // namespace quillset_desktop
