// Feeds arbitrary bytes to the typed reader for records with required,
// optional and nested members, in both of their forms.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillset/json/reader.h"

namespace fuzz_records {

struct User {
  std::string id;
  std::string name;
  std::string email;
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

}  // namespace fuzz_records

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto exchange = quillset::json::read<fuzz_records::Exchange>(text);
  if (!exchange) (void)exchange.error().display();
  auto session = quillset::json::read<std::optional<fuzz_records::Session>>(text);
  if (!session) (void)session.error().display();
  return 0;
}
