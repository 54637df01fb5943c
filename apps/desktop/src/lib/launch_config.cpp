/*
 * Turns an environment snapshot into the launch record, filling each field from one variable or a
 * fallback: the settings location, dictionary paths, the API endpoint, the session store and the
 * releases address.
 */
#include "lib/launch_config.h"

#include "config/env_vars.h"
#include "quillset/base/text.h"

namespace quillset_desktop {

LaunchConfig launch_config_from_env(const EnvSnapshot& env) {
  LaunchConfig config;
  SettingsLocation settings = resolve_settings_path(env);
  config.settings_path = std::move(settings.settings_path);
  config.settings_dir = std::move(settings.settings_dir);

  // Blank text counts as unset; the directory keeps the raw text, while the index path joins the
  // trimmed root.
  if (const auto root = env.text(env_vars::kDictionaryRoot); root && !quillset::text::is_blank(*root)) {
    config.dictionary_dir = *root;
    config.dictionary_index = paths::join(quillset::text::trim_unicode_whitespace(*root), "index.json");
  } else {
    // Without a usable root the packs sit beside the settings file, and dictionary_index stays
    // empty.
    config.dictionary_dir = paths::join(paths::directory_part(config.settings_path).value_or(""), "dictionary-packs");
  }

  // Compared after trimming, so " sample " also turns the fixture on.
  config.history_fixture = env.trimmed(env_vars::kHistoryFixture) == "sample";

  if (const auto endpoint = env.trimmed(env_vars::kApiEndpoint)) {
    config.server = server::store::server_config_from_endpoint(*endpoint, server::store::EndpointSource::Environment);
  } else {
    config.server = server::store::server_config_from_endpoint(server::store::kProductionApiEndpoint,
                                                               server::store::EndpointSource::DefaultProduction);
  }

  config.permission_mock = env.text(env_vars::kPermissionMode) == "mock-granted";
  // Untrimmed comparison, unlike the fixture switch: " mock" selects the system keyring.
  const bool mock_store = env.text(env_vars::kKeyringStore) == "mock";
  std::string service = env.trimmed(env_vars::kKeyringService).value_or(std::string(kDefaultKeyringService));
  // The token variable is read either way; only the in-memory store uses it.
  std::optional<std::string> token = env.trimmed(env_vars::kSessionToken);
  if (mock_store) {
    config.session_store = MockKeyring{std::move(service), std::move(token)};
  } else {
    config.session_store = SystemKeyring{std::move(service)};
  }

  config.releases_url = std::string(server::store::kProductionWebsiteUrl) + std::string(kReleasesPath);
  return config;
}

}  // namespace quillset_desktop
