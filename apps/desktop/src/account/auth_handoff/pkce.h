#pragma once
// The per-flow secrets of a browser sign-in: the PKCE code verifier and its
// S256 challenge (RFC 7636), and the random `state` that ties the callback to
// this flow. None of them is ever logged.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace quillset_desktop::account::auth_handoff {

struct HandoffPkce {
  std::string code_verifier;   // 43 characters of base64url
  std::string code_challenge;  // base64url of SHA-256(code_verifier), 43 characters
  std::string state;           // 16 characters from "0"-"9" and "a"-"z"
};

// Draws everything from the thread's secure random generator.
HandoffPkce make_handoff_pkce();

namespace detail {

std::string code_verifier_from_bytes(std::span<const std::uint8_t, 32> bytes);
std::string code_challenge_for(const std::string& code_verifier);
// 16 symbols, each an unbiased index 0..35 drawn from 32-bit words.
std::string make_state(const std::function<std::uint32_t()>& next_word);
// One index 0..35 by widening multiplication, with one extra word when the
// low half falls in the zone that would bias the result.
std::uint32_t draw_index_below_36(const std::function<std::uint32_t()>& next_word);

}  // namespace detail
}  // namespace quillset_desktop::account::auth_handoff
