#include "quillset/base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillset::text::is_valid_utf8;
using quillset::text::trim_unicode_whitespace;

TEST(Text, Utf8Validation) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "abc", true},
      {"two-byte", "\xC3\xA9", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"truncated", "\xE3\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"latin-1 byte", "caf\xE9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string input;
    std::string trimmed;
  };
  const Case cases[] = {
      {"ascii blanks", " \t mock \n", "mock"},
      {"no-break space", "\xC2\xA0token\xC2\xA0", "token"},
      {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"inner blanks kept", " a b ", "a b"},
      {"zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"only blanks", " \xE2\x80\x83 ", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(trim_unicode_whitespace(c.input)), c.trimmed);
  }
}

}  // namespace
