#pragma once
// Reading the browser's request on the loopback port: the request line names
// `/callback` with a query that holds the `token` handed over by the website
// and, when present, the flow's own `state`. Method, version and headers are
// not looked at.

#include <optional>
#include <string>
#include <string_view>

namespace quillset_desktop::account::auth_handoff {

// The callback token, or nothing when the line is not a usable callback for
// the flow whose state is `state`.
std::optional<std::string> parse_callback_request(std::string_view request_line, std::string_view state);

// Form decoding of one query key or value: "+" is a blank, "%XX" a byte, any
// other "%" stays; the bytes are read as UTF-8 with U+FFFD for bad sequences.
std::string form_decode_component(std::string_view component);

// The token with Unicode white space trimmed from both ends, or nothing when
// that leaves it empty.
std::optional<std::string> take_callback_token(std::string_view token);

}  // namespace quillset_desktop::account::auth_handoff
