/*
 * Builds the browser sign-in address by packing the desktop callback path, with its port,
 * challenge and state, into one percent-encoded redirect value.
 */
#include "account/auth_handoff/sign_in_url.h"

#include "server/website_request.h"

namespace quillset_desktop::account::auth_handoff {

namespace detail {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // High nibble then low, so a space (0x20) becomes %20 and "/" (0x2F) becomes %2F.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace detail

std::string sign_in_url(std::string_view website_url, std::uint16_t port, const HandoffPkce& pkce) {
  const std::string redirect = "/auth/desktop?port=" + std::to_string(port) +
                               "&code_challenge=" + pkce.code_challenge + "&state=" + pkce.state;
  // Encoding the whole redirect keeps its ? and & from splitting the sign-in page's own query.
  return server::website::website_path_url(website_url, "/auth/sign-in?redirect=" + detail::percent_encode(redirect));
}

}  // namespace quillset_desktop::account::auth_handoff
