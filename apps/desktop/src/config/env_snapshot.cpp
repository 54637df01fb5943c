/*
 * Copies the program's variables out of the process environment into a snapshot and serves them
 * raw, as valid UTF-8, or trimmed and non-blank, each level built on the last.
 */
#include "config/env_snapshot.h"

#include <cstdlib>

#include "config/env_vars.h"
#include "quillset/base/text.h"

namespace quillset_desktop {

EnvSnapshot EnvSnapshot::from_process() {
  EnvSnapshot env;
  for (std::string_view name : env_vars::kProgramVariables) {
    const std::string key(name);
    // An unset variable is left out, so raw returns nullopt for it; one set to the empty string is
    // kept.
    if (const char* value = std::getenv(key.c_str())) env.set(key, value);
  }
  return env;
}

void remove_secrets_from_process_environment() {
  // The session token is also in kProgramVariables, so from_process must read it before this runs.
  for (std::string_view name : env_vars::kSecretVariables) ::unsetenv(std::string(name).c_str());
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

}  // namespace quillset_desktop
