#pragma once
// Where the session token is kept: the desktop keyring, or an in-memory store
// that lives for the process (optionally seeded with a token).

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillset_desktop {

inline constexpr std::string_view kDefaultKeyringService = "quillset";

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

}  // namespace quillset_desktop
