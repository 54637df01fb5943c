#pragma once
// This process's environment as "NAME=value" entries (for posix_spawn,
// execve or SessionBus::Options), without the variables named: a test that
// starts a peer replaces those with its own.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::testing {

[[nodiscard]] std::vector<std::string> environment_without(const std::vector<std::string_view>& names);

// Adds this process's sanitizer settings (ASAN_OPTIONS, LSAN_OPTIONS,
// UBSAN_OPTIONS) to an environment that a test builds from scratch for a
// child, leaving any of them the test sets itself. Without them the child
// of a sanitizer build runs with the sanitizers' defaults, not the suite's:
// its leak check then reports what GTK, fontconfig or gRPC's TLS keep until
// exit, and the test fails by chance.
void add_sanitizer_options(std::map<std::string, std::string>& env);

}  // namespace quillset::testing
