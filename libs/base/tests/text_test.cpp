/*
 * Tests the UTF-8 helpers: validation, decoding one unit with its length, lossy conversion that
 * puts one U+FFFD in place of each maximal bad subpart, and trimming that drops Unicode white
 * space only at the ends.
 */
#include "quillset/base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillset::text::decode_utf8;
using quillset::text::is_valid_utf8;
using quillset::text::to_utf8_lossy;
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

TEST(Text, DecodesOneUnit) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;
    char32_t code_point;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "a", 1, U'a', true},
      {"three-byte", "\xE2\x82\xAC!", 3, 0x20AC, true},
      {"four-byte", "\xF0\x9F\x98\x80", 4, 0x1F600, true},
      {"stray continuation", "\x80\x80", 1, 0xFFFD, false},
      {"truncated keeps its prefix", "\xE2\x82", 2, 0xFFFD, false},
      {"broken by ascii", "\xE2\x82x", 2, 0xFFFD, false},
      {"overlong lead", "\xC0\xAF", 1, 0xFFFD, false},
      {"surrogate ends at the second byte", "\xED\xA0\x80", 1, 0xFFFD, false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 1, 0xFFFD, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto unit = decode_utf8(c.bytes, 0);
    EXPECT_EQ(unit.length, c.length);
    EXPECT_EQ(unit.code_point, c.code_point);
    EXPECT_EQ(unit.valid, c.valid);
  }
}

TEST(Text, LossyConversionReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"valid stays", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"latin-1 byte", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"truncated sequence is one unit", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
      {"surrogate is three units", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut at the end", "x\xF0\x9F\x98", "x\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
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
