#pragma once
// Text helpers for values that arrive as raw bytes (environment variables,
// file names, request lines, response bodies): the one UTF-8 decoder every
// layer uses, validation, lossy conversion and trimming by Unicode White_Space.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillset::text {

// One step of decoding: a well-formed sequence and its code point, or the
// maximal ill-formed subpart at that place (a lead byte with the
// continuation bytes that could still have completed it; at least one byte).
struct Utf8Unit {
  std::size_t length = 0;
  char32_t code_point = 0;  // U+FFFD when not valid
  bool valid = false;
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
// U+FFFD as UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Decodes the sequence starting at `bytes[at]` (`at` < size). Overlong forms,
// surrogates and code points beyond U+10FFFF are ill-formed.
Utf8Unit decode_utf8(std::string_view bytes, std::size_t at);

bool is_valid_utf8(std::string_view bytes);

// The bytes with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Removes leading and trailing code points with the Unicode White_Space
// property. The input must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view utf8);

// True when the text is empty after trimming.
bool is_blank(std::string_view utf8);

}  // namespace quillset::text
