#include "platform/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "quillset/logging/fd_writer.h"

namespace quillset_desktop {

void exit_with_fatal_failure(std::string_view text, std::string_view error, const char* file, unsigned line) {
  const std::string message = fmt::format("{}: {} (at {}:{})\n", text, error, file, line);
  // A standard error whose reader has gone must not turn status 101 into
  // SIGPIPE, nor one that nobody reads (a full pipe) keep the process from
  // ending: the message is given up after 100 ms. It may come before logging
  // exists, so it cannot be handed to the log writers.
  (void)quillset::logging::write_all_no_sigpipe(STDERR_FILENO, message);
  // No exit handlers: the log writer and the single-instance listener are
  // still running and must not see the process's objects torn down under them.
  std::_Exit(kFatalExitStatus);
}

void exit_with_fatal_failure(const FatalFailure& failure) {
  exit_with_fatal_failure(failure.text, failure.error, failure.file, failure.line);
}

}  // namespace quillset_desktop
