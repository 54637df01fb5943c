#pragma once
// Start-up failures the program cannot run without (a thread that cannot be
// started, the async runtime or the main window that cannot be created) end
// the process with status 101 after saying why on standard error.

#include <string>
#include <string_view>

namespace quillset_desktop {

inline constexpr int kFatalExitStatus = 101;

// Writes "<text>: <error>" and where it happened to standard error and ends
// the process at once with status 101. Callers release what must not outlive
// the process (the single-instance socket file) before calling it.
// (The location comes from the compiler built-ins, which clang 14 has while
// its std::source_location does not work with our standard library.)
[[noreturn]] void exit_with_fatal_failure(std::string_view text, std::string_view error,
                                          const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

// A fatal failure carried back to the process entry, which cleans up (the
// socket file) before it ends the process with it. The location is where the
// record was made.
struct FatalFailure {
  std::string text;   // the fixed text, e.g. "Failed to open platform waitlist window"
  std::string error;  // the underlying error
  const char* file = __builtin_FILE();
  unsigned line = __builtin_LINE();
};

[[noreturn]] void exit_with_fatal_failure(const FatalFailure& failure);

}  // namespace quillset_desktop
