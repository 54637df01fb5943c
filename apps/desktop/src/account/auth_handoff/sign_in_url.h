#pragma once
// The website address of a browser sign-in: the sign-in page that carries
// the loopback port, the challenge and the state in its `redirect` value.

#include <cstdint>
#include <string>
#include <string_view>

#include "account/auth_handoff/pkce.h"

namespace quillset_desktop::account::auth_handoff {

std::string sign_in_url(std::string_view website_url, std::uint16_t port, const HandoffPkce& pkce);

namespace detail {
// Every byte but "A"-"Z", "a"-"z", "0"-"9", "-", ".", "_", "~" as "%XX".
std::string percent_encode(std::string_view text);
}  // namespace detail

}  // namespace quillset_desktop::account::auth_handoff
