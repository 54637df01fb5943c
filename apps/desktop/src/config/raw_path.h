#pragma once
// Paths as the operating system holds them, and the little path arithmetic
// the program does on them without touching the file system.

#include <optional>
#include <string>
#include <string_view>

namespace quillset_desktop {

// A path as the operating system holds it: raw bytes, not necessarily UTF-8.
using RawPath = std::string;

namespace paths {
// Appends `name` with a "/" between, unless `dir` is empty or ends in "/".
RawPath join(std::string_view dir, std::string_view name);
// The path without its last component (repeated "/", a trailing "/" and "."
// components after a "/" skipped); nullopt for "/" and the empty path.
std::optional<RawPath> directory_part(std::string_view path);
}  // namespace paths

}  // namespace quillset_desktop
