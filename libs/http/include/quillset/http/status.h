#pragma once
// Reason phrases of the registered HTTP status codes, for messages that show
// a status the way a browser would ("404 Not Found").

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillset::http {

// The standard phrase, or nullopt for a code without one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

}  // namespace quillset::http
