/*
 * Decodes UTF-8 one unit at a time, and builds on that decoder to validate, to replace ill-formed
 * subparts with U+FFFD, and to trim leading and trailing White_Space code points from both ends.
 */
#include "quillset/base/text.h"

#include <array>
#include <cstdint>

namespace quillset::text {
namespace {

// Every code point with the White_Space property, in ascending order, searched linearly.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Needs end > 0; walks back over continuation bytes (10xxxxxx), with no limit of three, so a run
  // of stray ones can land on a lead whose sequence ends elsewhere.
  std::size_t pos = end - 1;
  while (pos > 0 && (static_cast<std::uint8_t>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

Utf8Unit decode_utf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[at + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Utf8Unit{1, lead, true};

  // The ranges of the second byte exclude overlong forms (E0, F0),
  // surrogates (ED) and code points beyond U+10FFFF (F4) up front, so that
  // an ill-formed subpart ends at the first byte that rules the sequence out.
  std::size_t length = 0;
  char32_t code_point = 0;
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
  // C0 and C1 would only give overlong forms, and F5 to FF and lone continuation bytes start
  // nothing, so those fall to the one-byte invalid unit.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    // E0 80 80 would be an overlong U+0000; with A0 as the least second byte it stops at the 80,
    // giving a one-byte subpart.
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;
    // F4 90 would start a code point above U+10FFFF.
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return Utf8Unit{1, kReplacementCharacter, false};
  }
  std::size_t good = 1;
  // Input ending mid-sequence stops here, so a truncated sequence gives an invalid unit of the
  // bytes present.
  while (good < length && at + good < bytes.size()) {
    const std::uint8_t next = byte(good);
    const std::uint8_t min = good == 1 ? second_min : 0x80;
    const std::uint8_t max = good == 1 ? second_max : 0xBF;
    if (next < min || next > max) break;
    // For C3 A9: 0x03 << 6 | 0x29 = 0xE9, U+00E9.
    code_point = (code_point << 6) | (next & 0x3F);
    ++good;
  }
  // good is at least 1, so each caller always moves forward.
  if (good != length) return Utf8Unit{good, kReplacementCharacter, false};
  return Utf8Unit{length, code_point, true};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Unit unit = decode_utf8(bytes, pos);
    if (!unit.valid) return false;
    pos += unit.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Unit unit = decode_utf8(bytes, pos);
    if (unit.valid) {
      // Valid units are copied as they arrived, not re-encoded.
      out.append(bytes.substr(pos, unit.length));
    } else {
      out.append(kReplacementUtf8);
    }
    pos += unit.length;
  }
  return out;
}

bool is_unicode_white_space(char32_t code_point) {
  for (char32_t w : kWhiteSpace) {
    if (w == code_point) return true;
  }
  return false;
}

std::string_view trim_unicode_whitespace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const Utf8Unit unit = decode_utf8(utf8, begin);
    // An ill-formed unit ends the trim, so its bytes stay in the result.
    if (!unit.valid || !is_unicode_white_space(unit.code_point)) break;
    begin += unit.length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    const std::size_t start = previous_start(utf8, end);
    const Utf8Unit unit = decode_utf8(utf8, start);
    // The unit must end exactly at end; for trailing E3 80 80 the walk lands on E3, decodes U+3000
    // of length 3, and trims it.
    if (!unit.valid || start + unit.length != end || !is_unicode_white_space(unit.code_point)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) { return trim_unicode_whitespace(utf8).empty(); }

}  // namespace quillset::text
