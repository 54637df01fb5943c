#include "quillset/base/check.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace quillset::detail {

void check_failed(const char* condition, const char* message, const char* file, int line) noexcept {
  // Standard error is unbuffered; the line goes out before the abort even
  // when the state that failed the check is the heap's.
  std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, condition, message);
  std::fflush(stderr);
  std::abort();
}

namespace {

[[noreturn]] void report_terminate() noexcept {
  // Only the exception's type and its what() text: our error texts carry no
  // secret (tokens never reach an error text), so the text may be shown.
  const char* what = "no active exception";
  const char* type = "";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      what = error.what();
      type = typeid(error).name();
    } catch (...) {
      what = "an exception not derived from std::exception";
    }
  }
  std::fprintf(stderr, "terminate called: %s%s%s\n", what, *type != '\0' ? " of type " : "", type);
  std::fflush(stderr);
  std::abort();
}

}  // namespace
}  // namespace quillset::detail

namespace quillset {

void install_terminate_handler() noexcept { std::set_terminate(&detail::report_terminate); }

}  // namespace quillset
