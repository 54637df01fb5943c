#pragma once
// A loopback TCP port on which a connection is refused at once: bound by this
// process and never listened on, for the rest of its life, so that no other
// test running beside it can take the port meanwhile.

namespace quillset::testing {

[[nodiscard]] int closed_loopback_port();

}  // namespace quillset::testing
