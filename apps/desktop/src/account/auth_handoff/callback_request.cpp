#include "account/auth_handoff/callback_request.h"

#include <vector>

#include "quillset/base/text.h"

namespace quillset_desktop::account::auth_handoff {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence at `at` and its code point; bytes that do not
// start a valid sequence count as one non-blank unit.
std::size_t decode_one(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size() || !quillset::text::is_valid_utf8(text.substr(at, length))) {
    code_point = 0xFFFD;
    return 1;
  }
  if (length == 1) {
    code_point = b0;
  } else {
    code_point = b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
  }
  return length;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_one(text, at, c);
    if (is_white_space(c)) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
    at += length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace

namespace detail {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest prefix that could still become a valid sequence is one
    // invalid unit when the sequence breaks off.
    std::size_t good = 1;
    while (good < length && i + good < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + good]);
      const unsigned char lo = good == 1 ? low : 0x80;
      const unsigned char hi = good == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
      ++good;
    }
    if (good == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

}  // namespace detail

std::string form_decode_component(std::string_view component) {
  std::string bytes;
  bytes.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '+') {
      bytes += ' ';
      continue;
    }
    if (c == '%' && i + 2 < component.size() && hex_value(component[i + 1]) >= 0 &&
        hex_value(component[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(component[i + 1]) * 16 + hex_value(component[i + 2]));
      i += 2;
      continue;
    }
    bytes += c;
  }
  return detail::utf8_lossy(bytes);
}

std::optional<std::string> take_callback_token(std::string_view token) {
  const std::string valid = detail::utf8_lossy(token);
  const std::string_view trimmed = quillset::text::trim_unicode_whitespace(valid);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> parse_callback_request(std::string_view request_line, std::string_view state) {
  const auto words = split_white_space(request_line);
  if (words.size() < 2) return std::nullopt;
  const std::string_view target = words[1];

  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  if (target.substr(0, question) != "/callback") return std::nullopt;

  std::optional<std::string> token;
  std::optional<std::string> given_state;
  std::string_view query = target.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const std::size_t equals = piece.find('='); equals != std::string_view::npos) {
      const std::string key = form_decode_component(piece.substr(0, equals));
      if (key == "token") token = form_decode_component(piece.substr(equals + 1));
      if (key == "state") given_state = form_decode_component(piece.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }

  if (given_state && *given_state != state) return std::nullopt;
  if (!token) return std::nullopt;
  return take_callback_token(*token);
}

}  // namespace quillset_desktop::account::auth_handoff
