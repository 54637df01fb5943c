/*
 * Checks that quillset::json::read fills ExchangeResponse and its nested ExchangeUser from the
 * body of the exchange answer. On failure the error's display() must give the reader's exact text,
 * with line and column.
 */
#include "account/auth_handoff/exchange_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quillset_desktop::account::auth_handoff::ExchangeResponse;
using quillset_desktop::account::auth_handoff::ExchangeUser;

TEST(ExchangeResponse, ReadsTheAnswerBody) {
  // The extra member is skipped whatever its shape. The token keeps its blanks, so no trimming
  // happens at this layer.
  auto got = quillset::json::read<ExchangeResponse>(
      R"({"token":" tok ","extra":{"a":[1]},"user":{"id":"u1","name":"Ada","email":"ada@example.com"}})");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(got->token, " tok ");
  EXPECT_EQ(got->user, (ExchangeUser{"u1", "Ada", "ada@example.com"}));
}

TEST(ExchangeResponse, NamesTheRecordsInErrors) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // Each record also reads from a positional array with one element per field, so a short array
  // reports the length it expected. A repeated key is an error rather than last-wins, and null is
  // refused where a string is due. Worked example: {"token":"t"} is 13 characters long, so the
  // missing user is reported at column 13, which is its closing brace.
  const std::vector<Case> cases = {
      {"id as a number", R"({"token":"t","user":{"id":5,"name":"n","email":"e"}})",
       "invalid type: integer `5`, expected a string at line 1 column 28"},
      {"no user", R"({"token":"t"})", "missing field `user` at line 1 column 13"},
      {"top-level string", R"("t")", "invalid type: string, expected struct ExchangeResponse at line 1 column 3"},
      {"short positional", R"(["t"])", "invalid length 1, expected struct ExchangeResponse with 2 elements at line 1 column 5"},
      {"short positional user", R"(["t",["1"]])",
       "invalid length 1, expected struct ExchangeUser with 3 elements at line 1 column 10"},
      {"repeated user", R"({"user":["1","2","3"],"token":"t","user":["1","2","3"]})",
       "duplicate field `user` at line 1 column 40"},
      {"null token", R"({"token":null,"user":["1","2","3"]})", "invalid type: null, expected a string at line 1 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = quillset::json::read<ExchangeResponse>(c.body);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
  }
}

}  // namespace
