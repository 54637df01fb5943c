#pragma once
// A snapshot of the environment variables the program uses, read once at
// start-up. Everything that interprets the environment reads a snapshot, so
// it can be tested without touching the process environment.

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillset_desktop {

// Raw values of environment variables, by name; an absent name is unset.
class EnvSnapshot {
 public:
  EnvSnapshot() = default;
  EnvSnapshot(std::initializer_list<std::pair<const std::string, std::string>> values) : m_values(values) {}

  // Reads every variable the launch configuration and the logging set-up use.
  static EnvSnapshot from_process();

  void set(std::string name, std::string value) { m_values[std::move(name)] = std::move(value); }
  std::optional<std::string> raw(std::string_view name) const;
  // The value when it is valid UTF-8, else nullopt (an unusable value counts as unset).
  std::optional<std::string> text(std::string_view name) const;
  // The valid UTF-8 value with Unicode white space trimmed; nullopt when blank.
  std::optional<std::string> trimmed(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> m_values;
};

// Takes the secret variables (env_vars::kSecretVariables) out of this
// process's environment, so that no program started from then on gets them,
// whether we start it or a library does. unsetenv races with any other
// thread's getenv: call it while the process has no other thread.
void remove_secrets_from_process_environment();

}  // namespace quillset_desktop
