#pragma once
// Where the settings file and directory are: the directory keys the
// single-instance socket and holds the log files.

#include <optional>

#include "config/env_snapshot.h"
#include "config/raw_path.h"

namespace quillset_desktop {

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

}  // namespace quillset_desktop
