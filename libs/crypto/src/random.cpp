/*
 * Fills buffers from OpenSSL's RAND_bytes and builds 32-bit words from four such bytes. Any
 * generator failure prints OpenSSL's error text and aborts.
 */
#include "quillset/crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillset::crypto {

void fill_random(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    // RAND_bytes takes an int length, so a buffer longer than INT_MAX is filled in pieces.
    const std::size_t n = buffer.size() < static_cast<std::size_t>(INT_MAX) ? buffer.size() : INT_MAX;
    if (RAND_bytes(buffer.data(), static_cast<int>(n)) != 1) {
      char text[256];
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      std::fprintf(stderr, "secure random generator failed: %s\n", text);
      std::abort();
    }
    buffer = buffer.subspan(n);
  }
}

std::uint32_t random_u32() {
  std::uint8_t bytes[4];
  fill_random(bytes);
  std::uint32_t word = 0;
  // The bytes are copied in host byte order; every order is equally random.
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace quillset::crypto
