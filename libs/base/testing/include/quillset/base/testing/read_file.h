#pragma once
// The whole of a file as it is now, byte for byte; empty when it cannot be
// read (not written yet, say), which the test's own check then reports.

#include <string>

namespace quillset::testing {

[[nodiscard]] std::string read_file(const std::string& path);

}  // namespace quillset::testing
