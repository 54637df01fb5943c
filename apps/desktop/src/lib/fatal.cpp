#include "lib/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace quillset_desktop {

void exit_with_fatal_failure(std::string_view text, std::string_view error, std::source_location where) {
  const std::string message = fmt::format("{}: {} (at {}:{})\n", text, error, where.file_name(), where.line());
  (void)!::write(STDERR_FILENO, message.data(), message.size());
  // No exit handlers: the log writer and the single-instance listener are
  // still running and must not see the process's objects torn down under them.
  std::_Exit(kFatalExitStatus);
}

void exit_with_fatal_failure(const FatalFailure& failure) {
  exit_with_fatal_failure(failure.text, failure.error, failure.where);
}

}  // namespace quillset_desktop
