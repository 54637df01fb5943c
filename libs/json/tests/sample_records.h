#pragma once
// Records the reader's tests and its fuzzer read: required, optional and
// nested members, each readable as an object or as an array of its members.

#include <optional>
#include <string>

#include "quillset/json/reader.h"

namespace sample_records {

struct User {
  std::string id;
  std::string name;
  std::string email;
  friend bool operator==(const User&, const User&) = default;
};

struct Exchange {
  std::string token;
  User user;
};

struct Session {
  std::optional<User> user;
};

constexpr auto json_record(quillset::json::Tag<User>) {
  using quillset::json::member;
  return quillset::json::record("User", member("id", &User::id), member("name", &User::name),
                                member("email", &User::email));
}
constexpr auto json_record(quillset::json::Tag<Exchange>) {
  using quillset::json::member;
  return quillset::json::record("Exchange", member("token", &Exchange::token), member("user", &Exchange::user));
}
constexpr auto json_record(quillset::json::Tag<Session>) {
  return quillset::json::record("Session", quillset::json::member("user", &Session::user));
}

}  // namespace sample_records
