/*
 * Parses the single request line the browser sends to the loopback port and extracts the callback
 * token from its query. parse_callback_request splits the line on Unicode white space and takes
 * the second word as the target. It then requires the path /callback, form-decodes each key and
 * value with form_decode_component, and compares any state it finds. Finally it hands the token to
 * take_callback_token, which trims it. Every string these functions return has passed through
 * to_utf8_lossy, so it is valid UTF-8 whatever the input bytes were.
 */
#include "account/auth_handoff/callback_request.h"

#include <vector>

#include "quillset/base/text.h"

namespace quillset_desktop::account::auth_handoff {

namespace {

// Returns -1 for any byte that is not a hex digit, in either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs of blanks collapse, and leading or trailing blanks produce no empty word. For example, "
// GET  /callback?x HTTP/1.1" gives three words.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    // Bytes that do not form a valid sequence count as non-blank.
    const quillset::text::Utf8Unit unit = quillset::text::decode_utf8(text, at);
    const std::size_t length = unit.length;
    if (unit.valid && quillset::text::is_unicode_white_space(unit.code_point)) {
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

std::string form_decode_component(std::string_view component) {
  std::string bytes;
  bytes.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '+') {
      bytes += ' ';
      continue;
    }
    // A '%' needs two hex digits after it. "%41" becomes 'A', while a '%' followed by a non-hex
    // byte, or by fewer than two bytes, is copied literally.
    if (c == '%' && i + 2 < component.size() && hex_value(component[i + 1]) >= 0 &&
        hex_value(component[i + 2]) >= 0) {
      // The decoded byte can be anything, for example "%FF". Byte sequences that are not valid
      // UTF-8 become U+FFFD in the lossy step on the return line.
      bytes += static_cast<char>(hex_value(component[i + 1]) * 16 + hex_value(component[i + 2]));
      i += 2;
      continue;
    }
    bytes += c;
  }
  return quillset::text::to_utf8_lossy(bytes);
}

std::optional<std::string> take_callback_token(std::string_view token) {
  const std::string valid = quillset::text::to_utf8_lossy(token);
  const std::string_view trimmed = quillset::text::trim_unicode_whitespace(valid);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> parse_callback_request(std::string_view request_line, std::string_view state) {
  const auto words = split_white_space(request_line);
  if (words.size() < 2) return std::nullopt;
  const std::string_view target = words[1];

  // The path must be exactly "/callback" followed by a query. "/callback" with no '?' and
  // "/callback/?token=x" both give nothing.
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  if (target.substr(0, question) != "/callback") return std::nullopt;

  std::optional<std::string> token;
  std::optional<std::string> given_state;
  std::string_view query = target.substr(question + 1);
  // Pieces without '=' are skipped. Keys are decoded before they are compared, so "%74oken" counts
  // as token. When a key repeats, its last value wins.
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

  // A missing state is accepted; only a state that is present and differs rejects the line. For
  // example, "state=abc" against an expected "abd" gives nothing.
  if (given_state && *given_state != state) return std::nullopt;
  if (!token) return std::nullopt;
  // A token that is only white space, such as "token=+%20", ends up empty after trimming and gives
  // nothing.
  return take_callback_token(*token);
}

}  // namespace quillset_desktop::account::auth_handoff
