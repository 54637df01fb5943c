#pragma once
// Text helpers for values that arrive as raw bytes (environment variables,
// file names): UTF-8 validation and trimming by Unicode White_Space.

#include <string>
#include <string_view>

namespace quillset::text {

bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing code points with the Unicode White_Space
// property. The input must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view utf8);

// True when the text is empty after trimming.
bool is_blank(std::string_view utf8);

}  // namespace quillset::text
