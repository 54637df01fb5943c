#pragma once
// Bytes and words from OpenSSL's cryptographically secure generator (a
// per-thread DRBG seeded by the kernel), for secrets such as PKCE verifiers.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillset::crypto {

// Fills the buffer. A generator that cannot deliver leaves nothing safe to
// fall back on, so the process ends with a message instead.
void fill_random(std::span<std::uint8_t> buffer);

std::uint32_t random_u32();

}  // namespace quillset::crypto
