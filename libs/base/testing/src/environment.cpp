/*
 * Builds child environments for tests: a filtered copy of this process's entries, and sanitizer
 * settings copied in.
 */
#include "quillset/base/testing/environment.h"

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace quillset::testing {

std::vector<std::string> environment_without(const std::vector<std::string_view>& names) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' is compared by its whole text, since find gives npos.
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      env.emplace_back(text);
    }
  }
  return env;
}

void add_sanitizer_options(std::map<std::string, std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    // try_emplace leaves a value the test already set untouched.
    if (const char* value = std::getenv(name)) env.try_emplace(name, value);
  }
}

}  // namespace quillset::testing
