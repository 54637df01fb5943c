#pragma once
// SipHash (Aumasson and Bernstein), the short-input keyed hash. The
// single-instance guard names its socket with SipHash-1-3 under the all-zero
// key, so that the name stays the same for the same settings directory across
// runs and releases; SipHash-2-4 is here for the published test vectors.

#include <cstdint>
#include <string_view>

namespace quillset_desktop::platform::single_instance {

struct SipKey {
  std::uint64_t k0 = 0;  // key bytes 0..7, little-endian
  std::uint64_t k1 = 0;  // key bytes 8..15, little-endian
};

std::uint64_t siphash_1_3(SipKey key, std::string_view message);
std::uint64_t siphash_2_4(SipKey key, std::string_view message);

}  // namespace quillset_desktop::platform::single_instance
