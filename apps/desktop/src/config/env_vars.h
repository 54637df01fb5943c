#pragma once
// The names of the environment variables the program reads at start-up.

#include <string_view>

namespace quillset_desktop::env_vars {

inline constexpr std::string_view kSettingsPath = "QUILLSET_PLYX_SETTINGS_PATH";
inline constexpr std::string_view kDictionaryRoot = "QUILLSET_DICTIONARY_DEV_ROOT";
inline constexpr std::string_view kHistoryFixture = "QUILLSET_PLYX_HISTORY_FIXTURE";
inline constexpr std::string_view kApiEndpoint = "QUILLSET_PLYX_API_ENDPOINT";
inline constexpr std::string_view kPermissionMode = "QUILLSET_PLYX_PERMISSION_MODE";
inline constexpr std::string_view kKeyringStore = "QUILLSET_PLYX_KEYRING_STORE";
inline constexpr std::string_view kKeyringService = "QUILLSET_PLYX_KEYRING_SERVICE";
inline constexpr std::string_view kSessionToken = "QUILLSET_PLYX_SESSION_TOKEN";

// Every variable the launch configuration reads, in the order start-up reads them.
inline constexpr std::string_view kProgramVariables[] = {
    kSettingsPath,   "HOME",          "XDG_CONFIG_HOME", "LOCALAPPDATA",   kDictionaryRoot, kHistoryFixture,
    kApiEndpoint,    kPermissionMode, kKeyringStore,     kKeyringService, kSessionToken,
};

// The variables that hold secrets: they are for this program alone, and
// leave its environment once read, so no program it starts gets them.
inline constexpr std::string_view kSecretVariables[] = {kSessionToken};

}  // namespace quillset_desktop::env_vars
