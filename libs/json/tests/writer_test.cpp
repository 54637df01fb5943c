/*
 * Checks that ObjectWriter keeps members in insertion order, indents each by two spaces, escapes
 * quotes, backslashes and line feeds, and replaces a byte that is not UTF-8.
 */
#include "quillset/json/writer.h"

#include <gtest/gtest.h>

namespace {

TEST(ObjectWriter, WritesMembersInOrderIndented) {
  quillset::json::ObjectWriter writer;
  writer.add("token", "a\"b\\c\n").add("state", "\xC3\xA9").add("code_verifier", "v");
  EXPECT_EQ(writer.to_indented_string(),
            "{\n  \"token\": \"a\\\"b\\\\c\\n\",\n  \"state\": \"\xC3\xA9\",\n  \"code_verifier\": \"v\"\n}");
}

TEST(ObjectWriter, OneMemberAndBadUtf8) {
  quillset::json::ObjectWriter writer;
  writer.add("platform", "x\xFFy");
  EXPECT_EQ(writer.to_indented_string(), "{\n  \"platform\": \"x\xEF\xBF\xBDy\"\n}");
}

}  // namespace
