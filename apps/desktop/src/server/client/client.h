#pragma once
// The client of the service's account-status call. Background work calls the
// blocking entry, which parks its thread until the call body, driven by the
// server runtime, has ended: up to three attempts over the one channel that every fetch
// of the process shares, each failure classified into a ServerClientError,
// the channel dropped after a retryable failure so the next attempt connects
// afresh.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillset/base/result.h"
#include "server/client/account_status.h"
#include "server/client/error.h"
#include "server/store.h"

namespace quillset_desktop::server::client {

inline constexpr std::string_view kLogTarget = "quillset_desktop::server::client";

inline constexpr std::string_view kGetAccountStatusMethod = "/quillset.v1.QuillsetService/GetAccountStatus";
inline constexpr std::string_view kGetAccountStatusOperation = "get_account_status";

// Channel settings applied to every new channel.
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kKeepAliveInterval{60};
inline constexpr std::chrono::seconds kKeepAliveTimeout{10};

inline constexpr std::uint32_t kMaxAttempts = 3;
// The wait before attempt n + 1 is kFirstRetryDelay * 2^n.
inline constexpr std::chrono::milliseconds kFirstRetryDelay{100};

// Reasons given to reset_server_channel.
inline constexpr std::string_view kResetBeforeRetry = "account-status-retry";
inline constexpr std::string_view kResetAfterLastAttempt = "account-status-final";

using AccountStatusResult = quillset::Result<AccountStatus, ServerClientError>;

// Fetches the account status and blocks the calling thread until it is known.
// `reason` is the label of the fetch reason ("saved-session", "sign-in",
// "retry"); it is only logged. Never call it from a thread of the server runtime.
[[nodiscard]] AccountStatusResult fetch_account_status_blocking(const store::ServerStore& server, std::string token,
                                                                std::string_view reason);

// Empties the channel cache after a retryable failure; does nothing for any other.
void reset_server_channel(const store::ServerStore& server, std::string_view reason, const ServerClientError& error);

}  // namespace quillset_desktop::server::client
