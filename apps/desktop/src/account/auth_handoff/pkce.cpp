/*
 * Generates the secrets for one sign-in. The code verifier is 32 random bytes in base64url, the
 * code challenge is the SHA-256 of that verifier in base64url, and the state is 16 characters from
 * digits and lowercase letters. The detail helpers take their bytes or their word source as
 * parameters, so fixed inputs give fixed outputs. make_handoff_pkce supplies the crypto random
 * source to them.
 */
#include "account/auth_handoff/pkce.h"

#include "quillset/crypto/digest.h"
#include "quillset/crypto/random.h"

namespace quillset_desktop::account::auth_handoff {

namespace detail {

std::string code_verifier_from_bytes(std::span<const std::uint8_t, 32> bytes) {
  return quillset::crypto::base64url_encode(bytes);
}

std::string code_challenge_for(const std::string& code_verifier) {
  const auto digest = quillset::crypto::sha256(code_verifier);
  return quillset::crypto::base64url_encode(digest);
}

// Maps a 32-bit word to 0..35 by keeping the high half of word × 36; for example, 0x80000000 gives
// 18. When the low half is within 36 of wrapping, the high half of a second word × 36 is added to
// it, and a carry past 32 bits moves the index up by one. Because the largest word leaves a low
// half of exactly 2^32 − 36, which fails the test, the index never exceeds 35.
std::uint32_t draw_index_below_36(const std::function<std::uint32_t()>& next_word) {
  constexpr std::uint64_t kRange = 36;
  const std::uint64_t product = std::uint64_t{next_word()} * kRange;
  std::uint32_t index = static_cast<std::uint32_t>(product >> 32);
  const auto low = static_cast<std::uint32_t>(product);
  if (low > static_cast<std::uint32_t>(0) - static_cast<std::uint32_t>(kRange)) {
    const std::uint64_t extra = std::uint64_t{next_word()} * kRange;
    const auto extra_high = static_cast<std::uint32_t>(extra >> 32);
    const bool carry = std::uint64_t{low} + extra_high > 0xFFFF'FFFFu;
    index += carry ? 1 : 0;
  }
  return index;
}

std::string make_state(const std::function<std::uint32_t()>& next_word) {
  // The array holds 36 symbols plus the terminating NUL, and since the drawn index is at most 35
  // the NUL is never picked.
  static constexpr char kSymbols[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string state;
  state.reserve(16);
  for (int i = 0; i < 16; ++i) state += kSymbols[draw_index_below_36(next_word)];
  return state;
}

}  // namespace detail

HandoffPkce make_handoff_pkce() {
  std::array<std::uint8_t, 32> bytes{};
  // All 32 bytes come from the crypto source; the zero initialisation only gives the array a
  // defined value before the fill.
  quillset::crypto::fill_random(bytes);
  HandoffPkce pkce;
  pkce.code_verifier = detail::code_verifier_from_bytes(bytes);
  pkce.code_challenge = detail::code_challenge_for(pkce.code_verifier);
  pkce.state = detail::make_state([] { return quillset::crypto::random_u32(); });
  return pkce;
}

}  // namespace quillset_desktop::account::auth_handoff
