/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and encodes bytes as unpadded base64url. A
 * digest that cannot be produced ends the process instead of returning a value.
 */
#include "quillset/crypto/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace quillset::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length check also rejects a call that reports success but writes fewer than 32 bytes.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // Only a broken OpenSSL installation gets here; there is no digest to return.
    std::fprintf(stderr, "SHA-256 is not available\n");
    std::abort();
  }
  return digest;
}

Sha256Digest sha256(std::string_view data) {
  // Reinterprets the view's characters as bytes without copying, so only the viewed bytes are
  // hashed and no terminator is added.
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string base64url_encode(std::span<const std::uint8_t> data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // This is ceil(4n/3), the exact unpadded length: for n = 5 it is (20 + 2) / 3 = 7, four
  // characters for the full group plus three for the two left over.
  out.reserve((data.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes are packed into 24 bits, and each of the four lines below takes one 6-bit
    // alphabet index.
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  // One leftover byte fills only the first 12 bits, so two characters (low four bits zero), and
  // two bytes give three; no "=" is appended, so "f" gives "Zg".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace quillset::crypto
