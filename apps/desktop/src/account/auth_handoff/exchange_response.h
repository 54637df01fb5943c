#pragma once
// The body of a successful answer of the website's desktop exchange: the
// session token to keep and the signed-in user. The user is handed unchanged
// to the account store, which keeps it as the signed-in user.

#include <string>

#include "quillset/json/reader.h"

namespace quillset_desktop::account::auth_handoff {

struct ExchangeUser {
  std::string id;  // logged as user_id
  std::string name;
  std::string email;

  friend bool operator==(const ExchangeUser&, const ExchangeUser&) = default;
};

struct ExchangeResponse {
  std::string token;  // exactly as sent: not trimmed, may be empty
  ExchangeUser user;

  friend bool operator==(const ExchangeResponse&, const ExchangeResponse&) = default;
};

constexpr auto json_record(quillset::json::Tag<ExchangeUser>) {
  using quillset::json::member;
  return quillset::json::record("ExchangeUser", member("id", &ExchangeUser::id), member("name", &ExchangeUser::name),
                                member("email", &ExchangeUser::email));
}

constexpr auto json_record(quillset::json::Tag<ExchangeResponse>) {
  using quillset::json::member;
  return quillset::json::record("ExchangeResponse", member("token", &ExchangeResponse::token),
                                member("user", &ExchangeResponse::user));
}

}  // namespace quillset_desktop::account::auth_handoff
