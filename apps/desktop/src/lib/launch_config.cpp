#include "lib/launch_config.h"

#include <cstdlib>
#include <vector>

#include "quillset/base/text.h"

namespace quillset_desktop {
namespace {

constexpr std::string_view kSettingsPathVar = "QUILLSET_PLYX_SETTINGS_PATH";
constexpr std::string_view kDictionaryRootVar = "QUILLSET_DICTIONARY_DEV_ROOT";
constexpr std::string_view kHistoryFixtureVar = "QUILLSET_PLYX_HISTORY_FIXTURE";
constexpr std::string_view kApiEndpointVar = "QUILLSET_PLYX_API_ENDPOINT";
constexpr std::string_view kPermissionModeVar = "QUILLSET_PLYX_PERMISSION_MODE";
constexpr std::string_view kKeyringStoreVar = "QUILLSET_PLYX_KEYRING_STORE";
constexpr std::string_view kKeyringServiceVar = "QUILLSET_PLYX_KEYRING_SERVICE";
constexpr std::string_view kSessionTokenVar = "QUILLSET_PLYX_SESSION_TOKEN";

// Every variable the program reads, in the order start-up reads them.
constexpr std::string_view kProgramVariables[] = {
    kSettingsPathVar, "HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA",
    kDictionaryRootVar, kHistoryFixtureVar, kApiEndpointVar, kPermissionModeVar, kKeyringStoreVar,
    kKeyringServiceVar, kSessionTokenVar,
};

}  // namespace

EnvSnapshot EnvSnapshot::from_process() {
  EnvSnapshot env;
  for (std::string_view name : kProgramVariables) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) env.set(key, value);
  }
  return env;
}

std::optional<std::string> EnvSnapshot::raw(std::string_view name) const {
  const auto it = m_values.find(name);
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> EnvSnapshot::text(std::string_view name) const {
  auto value = raw(name);
  if (!value || !quillset::text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> EnvSnapshot::trimmed(std::string_view name) const {
  const auto value = text(name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = quillset::text::trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace paths {

RawPath join(std::string_view dir, std::string_view name) {
  RawPath out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::optional<RawPath> directory_part(std::string_view path) {
  // Components as the platform's path parsing sees them, each with the byte
  // offset just past its end: a leading "/" is the root, "." is kept only at
  // the start of a relative path, empty pieces vanish.
  struct Component {
    std::size_t end;
    bool is_root;
  };
  std::vector<Component> components;
  std::size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    components.push_back({1, true});
    pos = 1;
  }
  while (pos < path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view piece = path.substr(pos, next - pos);
    const bool leading_dot = piece == "." && pos == 0;
    if (!piece.empty() && (piece != "." || leading_dot)) components.push_back({next, false});
    pos = next + 1;
  }
  if (components.empty() || components.back().is_root) return std::nullopt;
  components.pop_back();
  if (components.empty()) return RawPath();
  return RawPath(path.substr(0, components.back().end));
}

}  // namespace paths

SettingsLocation resolve_settings_path(const std::optional<RawPath>& settings_path_var,
                                       const std::optional<RawPath>& home,
                                       const std::optional<RawPath>& xdg_config_home,
                                       const std::optional<RawPath>& /*localappdata*/) {
  if (settings_path_var) {
    return {*settings_path_var, paths::directory_part(*settings_path_var).value_or(".")};
  }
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
  return resolve_settings_path(env.raw(kSettingsPathVar), env.raw("HOME"), env.raw("XDG_CONFIG_HOME"),
                               env.raw("LOCALAPPDATA"));
}

LaunchConfig launch_config_from_env(const EnvSnapshot& env) {
  LaunchConfig config;
  SettingsLocation settings = resolve_settings_path(env);
  config.settings_path = std::move(settings.settings_path);
  config.settings_dir = std::move(settings.settings_dir);

  if (const auto root = env.text(kDictionaryRootVar); root && !quillset::text::is_blank(*root)) {
    config.dictionary_dir = *root;
    config.dictionary_index = paths::join(quillset::text::trim_unicode_whitespace(*root), "index.json");
  } else {
    config.dictionary_dir = paths::join(paths::directory_part(config.settings_path).value_or(""), "dictionary-packs");
  }

  config.history_fixture = env.trimmed(kHistoryFixtureVar) == "sample";

  if (const auto endpoint = env.trimmed(kApiEndpointVar)) {
    config.server = server::store::server_config_from_endpoint(*endpoint, server::store::EndpointSource::Environment);
  } else {
    config.server = server::store::server_config_from_endpoint(server::store::kProductionApiEndpoint,
                                                               server::store::EndpointSource::DefaultProduction);
  }

  config.permission_mock = env.text(kPermissionModeVar) == "mock-granted";
  const bool mock_store = env.text(kKeyringStoreVar) == "mock";
  std::string service = env.trimmed(kKeyringServiceVar).value_or(std::string(kDefaultKeyringService));
  // The token variable is read either way; only the in-memory store uses it.
  std::optional<std::string> token = env.trimmed(kSessionTokenVar);
  if (mock_store) {
    config.session_store = MockKeyring{std::move(service), std::move(token)};
  } else {
    config.session_store = SystemKeyring{std::move(service)};
  }

  config.releases_url = std::string(server::store::kProductionWebsiteUrl) + std::string(kReleasesPath);
  return config;
}

}  // namespace quillset_desktop
