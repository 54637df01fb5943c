#pragma once
// A pipe that nobody reads, filled before use: the next write(2) to its write
// end blocks, as one to a terminal paused with Ctrl-S, a pager left at its
// prompt or a stalled log collector does. Both ends are close-on-exec (hand
// the write end on with dup2) and blocking.

#include <string>

#include "quillset/base/result.h"
#include "quillset/base/unique_fd.h"

namespace quillset::testing {

struct FullPipe {
  quillset::UniqueFd read_end;
  quillset::UniqueFd write_end;
};

// Fails with the system's text.
[[nodiscard]] quillset::Result<FullPipe, std::string> make_full_pipe();

}  // namespace quillset::testing
