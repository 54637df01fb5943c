#pragma once
// SHA-256 (FIPS 180-4) and base64url without padding (RFC 4648 section 5),
// the two encodings PKCE needs.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillset::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);

// Alphabet "A"-"Z", "a"-"z", "0"-"9", "-", "_"; no "=" padding.
std::string base64url_encode(std::span<const std::uint8_t> data);

}  // namespace quillset::crypto
