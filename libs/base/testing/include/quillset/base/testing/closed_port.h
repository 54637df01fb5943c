#pragma once
// A loopback TCP port that was free a moment ago: bound, then closed again,
// so a connection to it is refused rather than left waiting.

namespace quillset::testing {

[[nodiscard]] int closed_loopback_port();

}  // namespace quillset::testing
