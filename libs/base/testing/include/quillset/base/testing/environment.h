#pragma once
// This process's environment as "NAME=value" entries (for posix_spawn,
// execve or SessionBus::Options), without the variables named: a test that
// starts a peer replaces those with its own.

#include <string>
#include <string_view>
#include <vector>

namespace quillset::testing {

[[nodiscard]] std::vector<std::string> environment_without(const std::vector<std::string_view>& names);

}  // namespace quillset::testing
