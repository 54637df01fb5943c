/*
 * Computes SipHash over a byte string under a 128-bit key. The key, mixed with four fixed
 * constants, seeds four 64-bit words. Each whole 8-byte block, read little-endian, is folded in by
 * compress. A last block carries the tail bytes and the length's low byte, then d_rounds more
 * rounds finalise. The two exported functions differ only in their round counts.
 */
#include "platform/single_instance/siphash.h"

#include <bit>

namespace quillset_desktop::platform::single_instance {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  // One mixing round: add, rotate and xor within the v0/v1 and v2/v3 pairs, then across them.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The block enters v3 before the rounds and v0 after them, so every round sees it.
  void compress(std::uint64_t block, int rounds) {
    v3 ^= block;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= block;
  }
};

// Bytes fill from the low end, so fewer than eight leave the high bytes zero; for example "ab"
// gives 0x6261.
std::uint64_t load_le(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

std::uint64_t siphash(SipKey key, std::string_view message, int c_rounds, int d_rounds) {
  State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
          key.k1 ^ 0x7465646279746573ULL};
  // For a 13-byte message, whole is 8: one full block here and five bytes in the last block.
  const std::size_t whole = message.size() - message.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(message.substr(i, 8)), c_rounds);
  // The last block: the remaining bytes, with the length's low byte on top.
  const std::uint64_t last = load_le(message.substr(whole)) | (static_cast<std::uint64_t>(message.size() & 0xff) << 56);
  s.compress(last, c_rounds);
  // This flip of v2's low byte happens only before finalisation, so those rounds differ from a
  // compression step.
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash_1_3(SipKey key, std::string_view message) { return siphash(key, message, 1, 3); }
std::uint64_t siphash_2_4(SipKey key, std::string_view message) { return siphash(key, message, 2, 4); }

}  // namespace quillset_desktop::platform::single_instance
