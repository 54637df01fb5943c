/*
 * Picks the settings file and its directory: an explicit settings path first, then
 * XDG_CONFIG_HOME, then HOME's .config, then the working directory.
 */
#include "config/settings_location.h"

#include "config/env_vars.h"

namespace quillset_desktop {

SettingsLocation resolve_settings_path(const std::optional<RawPath>& settings_path_var,
                                       const std::optional<RawPath>& home,
                                       const std::optional<RawPath>& xdg_config_home,
                                       const std::optional<RawPath>& /*localappdata*/) {
  if (settings_path_var) {
    // Example: /etc/q/s.json gives directory /etc/q; a bare s.json gives an empty directory; only
    // "/" or "" falls back to ".".
    return {*settings_path_var, paths::directory_part(*settings_path_var).value_or(".")};
  }
  // An empty XDG_CONFIG_HOME is still taken: join then yields the relative
  // quillset-desktop/settings.json.
  if (xdg_config_home) {
    RawPath dir = paths::join(*xdg_config_home, "quillset-desktop");
    return {paths::join(dir, "settings.json"), dir};
  }
  if (home) {
    RawPath dir = paths::join(paths::join(*home, ".config"), "quillset-desktop");
    return {paths::join(dir, "settings.json"), dir};
  }
  return {"quillset-desktop-settings.json", "."};
}

SettingsLocation resolve_settings_path(const EnvSnapshot& env) {
  return resolve_settings_path(env.raw(env_vars::kSettingsPath), env.raw("HOME"), env.raw("XDG_CONFIG_HOME"),
                               env.raw("LOCALAPPDATA"));
}

}  // namespace quillset_desktop
