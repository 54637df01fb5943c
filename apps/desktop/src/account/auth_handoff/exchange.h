#pragma once
// The code exchange: the callback token, the flow's state and its PKCE
// verifier go to the website's exchange endpoint, which answers with the
// session token and the signed-in user.

#include <string>
#include <string_view>

#include "account/auth_handoff/exchange_response.h"
#include "account/auth_handoff/handoff_error.h"
#include "account/auth_handoff/pkce.h"
#include "quillset/base/result.h"

namespace quillset_desktop::account::auth_handoff {

inline constexpr std::string_view kExchangePath = "/api/auth/desktop/exchange";

// Blocking (at most 30 seconds). Fails with `Request` when the HTTPS client
// reports an error (a status from 400 to 599 included), else with `Exchange`.
[[nodiscard]] quillset::Result<ExchangeResponse, HandoffError> exchange_callback_token(std::string_view website_url,
                                                                                     const std::string& callback_token,
                                                                                     const HandoffPkce& pkce);

}  // namespace quillset_desktop::account::auth_handoff
