#pragma once
// The rule gRPC applies to the value of a text (non "-bin") metadata entry.
// gRPC ends the process when an application hands it a value that breaks the
// rule, so every value is checked with this before a call is started.

#include <string_view>

namespace quillset::rpc {

// Only printable ASCII (0x20 to 0x7E) may be sent.
bool is_sendable_metadata_value(std::string_view value);

// The description gRPC gives of a value that breaks the rule.
inline constexpr std::string_view kInvalidMetadataValue = "Illegal header value";

}  // namespace quillset::rpc
