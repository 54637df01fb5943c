/*
 * Tests quillset::json::read on the sample records, from text and from a ByteSource. A record
 * reads either as an object, whose members may come in any order among skipped unknown keys, or as
 * an array of its members in declared order, and the two forms mix across levels. Failure cases
 * pin each error's exact display text, with a line and column, and check that the texts leave out
 * string contents. A stream's own read error replaces any parse result.
 */
#include "quillset/json/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sample_records.h"


namespace {

using quillset::json::read;
using sample_records::Exchange;
using sample_records::Session;
using sample_records::User;

// The User every successful case must yield, compared with the defaulted operator==.
const User kUser{"u1", "Ada", "ada@example.com"};

TEST(JsonReader, ReadsRecordsInBothForms) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text must give token "t" and kUser. The third case repeats the unknown key x without
  // failing, since only listed members are checked for repeats, and puts the array form of user
  // inside the object form.
  const std::vector<Case> cases = {
      {"object", R"({"token":"t","user":{"id":"u1","name":"Ada","email":"ada@example.com"}})"},
      {"unknown keys of any shape skipped",
       R"({"x":[1,{"a":[]}],"token":"t","user":{"id":"u1","z":{"id":5},"name":"Ada","email":"ada@example.com","id2":null},"y":null})"},
      {"unknown key repeated", R"({"x":1,"x":2,"token":"t","user":["u1","Ada","ada@example.com"]})"},
      {"positional outer and inner", R"(  ["t", ["u1","Ada","ada@example.com"]]  )"},
      {"white space around", "\n\t {\"token\" : \"t\" , \"user\":{\"email\":\"ada@example.com\",\"name\":\"Ada\",\"id\":\"u1\"}}\r\n "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read<Exchange>(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(got->token, "t");
    EXPECT_EQ(got->user, kUser);
  }
}

TEST(JsonReader, KeepsStringsExactly) {
  // Escapes must decode to UTF-8 bytes, a surrogate pair forming one four-byte character, and the
  // empty token must stay empty rather than count as missing.
  auto got = read<Exchange>(R"({"token":"","user":{"id":" \u00e9\n","name":"\ud83d\ude00","email":"a\"b"}})");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(got->token, "");
  EXPECT_EQ(got->user.id, " \xC3\xA9\n");
  EXPECT_EQ(got->user.name, "\xF0\x9F\x98\x80");
  EXPECT_EQ(got->user.email, "a\"b");
}

TEST(JsonReader, ReportsDataErrorsWithPosition) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Columns count from 1 at the last byte read when the error is found. In the first case the
  // inner object closes at byte 40, where the missing email is reported. The repeated "user" key
  // ends at byte 28, before its value is read. A map or sequence where a string is expected is
  // reported at its opening byte, column 10.
  const std::vector<Case> cases = {
      {"missing inner field", R"({"token":"t","user":{"id":"1","name":""}})",
       "missing field `email` at line 1 column 40"},
      {"missing outer field", R"({"token":"t"})", "missing field `user` at line 1 column 13"},
      {"duplicate listed key", R"({"user":["1","2","3"],"user":{}})", "duplicate field `user` at line 1 column 28"},
      {"duplicate inner key", R"({"token":"t","user":{"id":"1","id":"2"}})", "duplicate field `id` at line 1 column 34"},
      {"integer for a string", R"({"token":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {"negative integer", R"({"token":-5})", "invalid type: integer `-5`, expected a string at line 1 column 12"},
      {"float for a string", R"({"token":1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 13"},
      {"null for a string", R"({"token":null})", "invalid type: null, expected a string at line 1 column 13"},
      {"boolean for a string", R"({"token":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {"object for a string", R"({"token":{}})", "invalid type: map, expected a string at line 1 column 10"},
      {"array for a string", R"({"token":[]})", "invalid type: sequence, expected a string at line 1 column 10"},
      // The string itself is left out: it may be a secret.
      {"string for a record", R"({"token":"t","user":"a\"b"})",
       "invalid type: string, expected struct User at line 1 column 26"},
      {"secret for a record", R"({"token":"t","user":"s3cr3t-session"})",
       "invalid type: string, expected struct User at line 1 column 36"},
      {"secret at the top", R"("s3cr3t-session")", "invalid type: string, expected struct Exchange at line 1 column 16"},
      {"null for a record", R"({"token":"t","user":null})",
       "invalid type: null, expected struct User at line 1 column 24"},
      {"top-level number", "5", "invalid type: integer `5`, expected struct Exchange at line 1 column 1"},
      {"positional too short", R"(["t"])", "invalid length 1, expected struct Exchange with 2 elements at line 1 column 5"},
      {"positional empty", "[]", "invalid length 0, expected struct Exchange with 2 elements at line 1 column 2"},
      {"positional too long", R"(["t",["1","2","3"],"x"])",
       "invalid length 3, expected struct Exchange with 2 elements at line 1 column 22"},
      {"inner positional short", R"(["t",["1","2"]])",
       "invalid length 2, expected struct User with 3 elements at line 1 column 14"},
      // A number ends at the byte after it, which is counted (here the line feed).
      {"line counting", "{\n  \"token\": \"t\",\n  \"user\": 7\n}",
       "invalid type: integer `7`, expected struct User at line 4 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read<Exchange>(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
  }
}

TEST(JsonReader, ReportsSyntaxErrors) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"only white space", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"cut in an object", R"({"token":"t",)", "EOF while parsing an object at line 1 column 13"},
      {"cut in a list", R"(["t",)", "EOF while parsing a list at line 1 column 5"},
      {"cut in a string", R"({"token":"secr)", "EOF while parsing a string at line 1 column 14"},
      {"trailing text", R"(["t",["1","2","3"]] x)", "trailing characters at line 1 column 21"},
      {"second value", R"(["t",["1","2","3"]]{})", "trailing characters at line 1 column 20"},
      {"byte-order mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read<Exchange>(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
  }
}

TEST(JsonReader, SyntaxErrorTextsDoNotQuoteTheInput) {
  // Each input fails, and the text must hold neither the string nor its first three letters.
  for (const std::string text : {R"({"token":"sec\ret"})", "{\"token\":\"secret\x01\"}", R"({"token":secret})",
                                 R"({"token":"t" "secret"})"}) {
    SCOPED_TRACE(text);
    auto got = read<Exchange>(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display().find("secret"), std::string::npos) << got.error().display();
    EXPECT_EQ(got.error().display().find("sec"), std::string::npos) << got.error().display();
  }
}

TEST(JsonReader, TrailingAfterTopLevelNumberIsSeen) {
  // The byte after a top-level number is examined, whether a letter, a sign, a space before a
  // letter or a bracket; each text fails.
  for (const std::string text : {"5x", "5-", "5 x", "5]"}) {
    SCOPED_TRACE(text);
    auto got = read<std::optional<Session>>(text);
    ASSERT_FALSE(got.has_value());
  }
  auto got = read<std::optional<Session>>("5x");
  // The type error wins, and column 2 counts the x that ended the number.
  EXPECT_EQ(got.error().display(), "invalid type: integer `5`, expected struct Session at line 1 column 2");
}

TEST(JsonReader, OptionalMembersAndTopLevelNull) {
  struct Case {
    const char* name;
    std::string text;
    bool response;
    bool user;
  };
  // response tells whether the outer optional holds a Session, user whether its member does. Only
  // top-level null empties the outer optional; a missing, null or positional null member leaves
  // the Session without a user.
  const std::vector<Case> cases = {
      {"null", " null ", false, false},
      {"empty object", "{}", true, false},
      {"user null", R"({"user":null})", true, false},
      {"user present", R"({"user":{"id":"u1","name":"Ada","email":"ada@example.com"}})", true, true},
      {"positional null user", "[null]", true, false},
      {"positional user", R"([["u1","Ada","ada@example.com"]])", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read<std::optional<Session>>(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    ASSERT_EQ(got->has_value(), c.response);
    if (c.response) {
      ASSERT_EQ((*got)->user.has_value(), c.user);
      if (c.user) {
        EXPECT_EQ(*(*got)->user, kUser);
      }
    }
  }
  // The array form of Session has one element, so two fail at the closing bracket, column 10.
  auto two = read<std::optional<Session>>("[null,null]");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().display(), "invalid length 2, expected struct Session with 1 element at line 1 column 10");
  // A plain Session does not take null; the error points at the last byte of null, column 4.
  auto none = read<Session>("null");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "invalid type: null, expected struct Session at line 1 column 4");
}

// Hands the document out in small pieces, then fails or ends.
class PieceSource final : public quillset::json::ByteSource {
 public:
  PieceSource(std::string text, std::size_t piece, std::optional<std::string> error)
      : m_text(std::move(text)), m_piece(piece), m_error(std::move(error)) {}
  quillset::Result<std::size_t, std::string> read_some(std::span<char> buffer) override {
    // Once the text is used up, every read returns the set error, or 0 to mark the end of the
    // stream.
    if (m_at == m_text.size()) {
      if (m_error) return quillset::Unexpected(*m_error);
      return std::size_t{0};
    }
    // With piece 3 and 5 bytes left, a 16-byte buffer gets 3 bytes.
    const std::size_t n = std::min({buffer.size(), m_piece, m_text.size() - m_at});
    std::copy_n(m_text.data() + m_at, n, buffer.data());
    m_at += n;
    return n;
  }

 private:
  std::string m_text;
  std::size_t m_piece;
  std::optional<std::string> m_error;
  std::size_t m_at = 0;
};

TEST(JsonReader, ReadsFromAStreamPieceByPiece) {
  const std::string text = R"({"token":"t","user":{"id":"u1","name":"Ada","email":"ada@example.com"}}  )";
  // Piece 1 makes every byte, the two trailing spaces included, a separate read, so each token
  // spans many reads.
  PieceSource source(text, 1, std::nullopt);
  auto got = read<Exchange>(source);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(got->user, kUser);

  // Cut inside a key, the read ends with the source's text as the whole error, not an EOF syntax
  // error.
  PieceSource broken(R"({"token":"t","us)", 3, std::string("connection reset"));
  auto failed = read<Exchange>(broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "connection reset");

  // The value is complete, but the rest of the body never arrives.
  PieceSource late(R"(["t",["1","2","3"]])", 4, std::string("body too large"));
  // The reader keeps reading after a complete value, so an error at the stream's end still fails
  // the read.
  auto late_failed = read<Exchange>(late);
  ASSERT_FALSE(late_failed.has_value());
  EXPECT_EQ(late_failed.error().display(), "body too large");
}

}  // namespace
