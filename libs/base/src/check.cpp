#include "quillset/base/check.h"

#include <cstdio>
#include <cstdlib>

namespace quillset::detail {

void check_failed(const char* condition, const char* message, const char* file, int line) noexcept {
  // Standard error is unbuffered; the line goes out before the abort even
  // when the state that failed the check is the heap's.
  std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, condition, message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillset::detail
