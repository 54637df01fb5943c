/*
 * Pins how the launch settings are drawn from an environment snapshot: where the settings file and
 * its folder lie, where dictionary packs are read, which session store is used, the test flags and
 * the API endpoint. An explicit settings path beats the config folder variables. Most values are
 * trimmed of blanks, Unicode ones included, while the keyring store and the permission mode must
 * match exactly. Blank or non-UTF-8 values fall back to defaults, except the settings path, which
 * is kept as given.
 */
#include "lib/launch_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quillset_desktop::EnvSnapshot;
using quillset_desktop::launch_config_from_env;
using quillset_desktop::MockKeyring;
using quillset_desktop::resolve_settings_path;
using quillset_desktop::SettingsLocation;
using quillset_desktop::SystemKeyring;
using quillset_desktop::server::store::EndpointSource;
using quillset_desktop::server::store::kProductionApiEndpoint;
using quillset_desktop::server::store::kProductionWebsiteUrl;

// kNbsp and kIdeographic serve as blanks outside ASCII, which trimmed values lose; kNotUtf8 is a
// value that is not valid UTF-8.
const std::string kNbsp = "\xC2\xA0";
const std::string kIdeographic = "\xE3\x80\x80";
const std::string kNotUtf8 = "\xFF\xFE";

// With nothing set, the settings file sits bare in the working folder and the keyring is the
// system one under the default service. The endpoint is production, and the releases address is
// the production website plus a fixed path.
TEST(LaunchConfig, NothingSet) {
  const auto config = launch_config_from_env(EnvSnapshot{});
  EXPECT_EQ(config.settings_dir, ".");
  EXPECT_EQ(config.settings_path, "quillset-desktop-settings.json");
  EXPECT_EQ(config.dictionary_dir, "dictionary-packs");
  EXPECT_EQ(config.dictionary_index, std::nullopt);
  EXPECT_EQ(config.session_store, quillset_desktop::SessionStoreConfig(SystemKeyring{"quillset"}));
  EXPECT_EQ(config.server.api_endpoint, kProductionApiEndpoint);
  EXPECT_EQ(config.server.website_url, kProductionWebsiteUrl);
  EXPECT_EQ(config.server.endpoint_source, EndpointSource::DefaultProduction);
  EXPECT_FALSE(config.history_fixture);
  EXPECT_FALSE(config.permission_mock);
  EXPECT_EQ(config.releases_url, std::string(kProductionWebsiteUrl) + "/api/desktop/releases/latest");
}

TEST(LaunchConfig, SettingsRule) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt settings_path, home, xdg, localappdata;
    SettingsLocation expected;
  };
  // The first variable that is set wins, even when empty: the settings path, then the XDG folder
  // (where empty makes the result relative), then home under .config, else the bare default. The
  // folder is the parent after dropping trailing slashes and dot parts, so "/a/b/./" gives "/a".
  // It becomes "." for an empty path or the root, while a bare "conf.json" keeps an empty folder.
  const Case cases[] = {
      {"settings path wins", "/etc/q/settings.json", "/home/u", "/x", {}, {"/etc/q/settings.json", "/etc/q"}},
      {"bare file name", "conf.json", {}, {}, {}, {"conf.json", ""}},
      {"empty settings path", "", "/home/u", {}, {}, {"", "."}},
      {"settings path is root", "/", {}, {}, {}, {"/", "."}},
      {"trailing slash and dot skipped", "/a/b/./", {}, {}, {}, {"/a/b/./", "/a"}},
      {"inner dot and doubled slash", "/a/.//b.json", {}, {}, {}, {"/a/.//b.json", "/a"}},
      {"leading dot kept", "./b.json", {}, {}, {}, {"./b.json", "."}},
      {"not UTF-8 used unchanged", "/q/" + kNotUtf8 + "/s.json", {}, {}, {}, {"/q/" + kNotUtf8 + "/s.json", "/q/" + kNotUtf8}},
      {"xdg over home", {}, "/home/u", "/cfg", {}, {"/cfg/quillset-desktop/settings.json", "/cfg/quillset-desktop"}},
      {"empty xdg is relative, home ignored", {}, "/home/u", "", {}, {"quillset-desktop/settings.json", "quillset-desktop"}},
      {"xdg with trailing slash", {}, {}, "/cfg/", {}, {"/cfg/quillset-desktop/settings.json", "/cfg/quillset-desktop"}},
      {"home", {}, "/home/u", {}, {}, {"/home/u/.config/quillset-desktop/settings.json", "/home/u/.config/quillset-desktop"}},
      {"home with trailing slash", {}, "/home/u/", {}, {}, {"/home/u/.config/quillset-desktop/settings.json", "/home/u/.config/quillset-desktop"}},
      {"empty home", {}, "", {}, {}, {".config/quillset-desktop/settings.json", ".config/quillset-desktop"}},
      {"localappdata never counts", {}, {}, {}, "C:/x", {"quillset-desktop-settings.json", "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_settings_path(c.settings_path, c.home, c.xdg, c.localappdata), c.expected);
  }
}

TEST(LaunchConfig, DictionaryDirectory) {
  struct Case {
    const char* name;
    EnvSnapshot env;
    std::string dir;
    std::optional<std::string> index;
  };
  // Packs go beside the settings file, or to a bare "dictionary-packs" when that file has no
  // folder. A usable dev root replaces that folder exactly as written, while the index is built
  // from its trimmed form, so " /d " gives the index "/d/index.json". Blank or non-UTF-8 roots are
  // ignored.
  const Case cases[] = {
      {"beside the settings file", {{"QUILLSET_PLYX_SETTINGS_PATH", "/etc/q/s.json"}}, "/etc/q/dictionary-packs", {}},
      {"bare settings file", {{"QUILLSET_PLYX_SETTINGS_PATH", "conf.json"}}, "dictionary-packs", {}},
      {"dev root keeps its blanks", {{"QUILLSET_DICTIONARY_DEV_ROOT", " /d "}}, " /d ", "/d/index.json"},
      {"dev root with unicode blanks", {{"QUILLSET_DICTIONARY_DEV_ROOT", kIdeographic + "/d/" + kNbsp}}, kIdeographic + "/d/" + kNbsp, "/d/index.json"},
      {"blank dev root", {{"QUILLSET_DICTIONARY_DEV_ROOT", " \t"}}, "dictionary-packs", {}},
      {"dev root not UTF-8", {{"QUILLSET_DICTIONARY_DEV_ROOT", kNotUtf8}}, "dictionary-packs", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = launch_config_from_env(c.env);
    EXPECT_EQ(config.dictionary_dir, c.dir);
    EXPECT_EQ(config.dictionary_index, c.index);
  }
}

TEST(LaunchConfig, SessionStoreChoice) {
  struct Case {
    const char* name;
    EnvSnapshot env;
    quillset_desktop::SessionStoreConfig expected;
  };
  // Only the exact lowercase "mock" picks the mock keyring; a leading space or capitals fall back
  // to the system one. The token counts only for the mock and is trimmed, and a blank or non-UTF-8
  // token gives none. The service name is trimmed and applies to both stores.
  const Case cases[] = {
      {"mock", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}}, MockKeyring{"quillset", {}}},
      {"mock with leading space", {{"QUILLSET_PLYX_KEYRING_STORE", " mock"}}, SystemKeyring{"quillset"}},
      {"capitals", {{"QUILLSET_PLYX_KEYRING_STORE", "MOCK"}}, SystemKeyring{"quillset"}},
      {"token trimmed",
       {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_SESSION_TOKEN", " tok " + kNbsp}},
       MockKeyring{"quillset", "tok"}},
      {"blank token",
       {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_SESSION_TOKEN", "   "}},
       MockKeyring{"quillset", {}}},
      {"token not UTF-8",
       {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_SESSION_TOKEN", kNotUtf8}},
       MockKeyring{"quillset", {}}},
      {"token ignored by the keyring", {{"QUILLSET_PLYX_SESSION_TOKEN", "tok"}}, SystemKeyring{"quillset"}},
      {"service trimmed", {{"QUILLSET_PLYX_KEYRING_SERVICE", kIdeographic + "svc "}}, SystemKeyring{"svc"}},
      {"blank service", {{"QUILLSET_PLYX_KEYRING_SERVICE", "  "}}, SystemKeyring{"quillset"}},
      {"service not UTF-8", {{"QUILLSET_PLYX_KEYRING_SERVICE", kNotUtf8}}, SystemKeyring{"quillset"}},
      {"mock with service",
       {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_KEYRING_SERVICE", "svc"}},
       MockKeyring{"svc", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch_config_from_env(c.env).session_store, c.expected);
  }
}

TEST(LaunchConfig, FlagsAndEndpoint) {
  struct Case {
    const char* name;
    EnvSnapshot env;
    bool history;
    bool permission;
    std::string endpoint;
    EndpointSource source;
  };
  const std::string prod(kProductionApiEndpoint);
  // The history flag is trimmed before it is matched, case-sensitively, against "sample". The
  // permission mode is not trimmed, so a leading space turns it off. An endpoint from the
  // environment is trimmed, keeps its trailing slash and is marked as coming from the environment.
  const Case cases[] = {
      {"sample with blanks", {{"QUILLSET_PLYX_HISTORY_FIXTURE", " sample" + kNbsp}}, true, false, prod, EndpointSource::DefaultProduction},
      {"Sample capitalised", {{"QUILLSET_PLYX_HISTORY_FIXTURE", "Sample"}}, false, false, prod, EndpointSource::DefaultProduction},
      {"mock-granted", {{"QUILLSET_PLYX_PERMISSION_MODE", "mock-granted"}}, false, true, prod, EndpointSource::DefaultProduction},
      {"mock-granted after a space", {{"QUILLSET_PLYX_PERMISSION_MODE", " mock-granted"}}, false, false, prod, EndpointSource::DefaultProduction},
      {"blank endpoint", {{"QUILLSET_PLYX_API_ENDPOINT", " \t "}}, false, false, prod, EndpointSource::DefaultProduction},
      {"endpoint not UTF-8", {{"QUILLSET_PLYX_API_ENDPOINT", kNotUtf8}}, false, false, prod, EndpointSource::DefaultProduction},
      {"endpoint trimmed, slash kept", {{"QUILLSET_PLYX_API_ENDPOINT", " http://localhost:50051/ "}}, false, false, "http://localhost:50051/", EndpointSource::Environment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = launch_config_from_env(c.env);
    EXPECT_EQ(config.history_fixture, c.history);
    EXPECT_EQ(config.permission_mock, c.permission);
    EXPECT_EQ(config.server.api_endpoint, c.endpoint);
    EXPECT_EQ(config.server.endpoint_source, c.source);
  }
  // Setting the endpoint also moves the website address off production, to a fixed local one.
  EXPECT_EQ(launch_config_from_env({{"QUILLSET_PLYX_API_ENDPOINT", " http://localhost:50051/ "}}).server.website_url,
            "http://localhost:5173");
}

}  // namespace
