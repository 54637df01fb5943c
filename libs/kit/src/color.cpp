/*
 * Reads and writes colours as "#RRGGBB" or "#RRGGBBAA" hex and as CSS rgba() text. It also blends
 * two colours channel by channel, with rounding and clamping.
 */
#include "quillset/kit/color.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quillset::kit {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<std::uint8_t> hex_byte(std::string_view two) {
  auto high = hex_digit(two[0]);
  auto low = hex_digit(two[1]);
  if (!high || !low) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

// Rounds to the nearest value and clamps to 0–255: from 0 to 255 at amount 0.5 gives 127.5, which
// rounds to 128.
std::uint8_t lerp(std::uint8_t from, std::uint8_t to, float amount) {
  float value = static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * amount;
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

// Only a '#' followed by 6 or 8 hex digits, in either case, is accepted. When the alpha digits are
// absent, alpha stays 0xFF, so "#102030" is fully opaque.
std::optional<Rgba> Rgba::parse_hex(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text.front() != '#') return std::nullopt;
  std::uint8_t bytes[4] = {0, 0, 0, 0xFF};
  // Walks the digit pairs after the '#'. For 7 characters i runs 0 to 2, reading pairs at 1, 3 and
  // 5; for 9 characters it runs 0 to 3.
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    auto byte = hex_byte(text.substr(1 + i * 2, 2));
    if (!byte) return std::nullopt;
    bytes[i] = *byte;
  }
  return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::string Rgba::hex() const {
  // An opaque colour is written without alpha, so parsing the result gives the same colour back.
  if (a == 0xFF) return fmt::format("#{:02X}{:02X}{:02X}", r, g, b);
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", r, g, b, a);
}

std::string Rgba::css() const {
  // Alpha is written as a fraction with up to four significant digits: 128 gives 0.502 and 255
  // gives 1.
  return fmt::format("rgba({},{},{},{:.4g})", r, g, b, static_cast<double>(a) / 255.0);
}

Rgba Rgba::mix(const Rgba& other, float amount) const {
  // Amount 0 returns this colour and 1 returns other; values outside that range are clamped first.
  amount = std::clamp(amount, 0.0F, 1.0F);
  return {lerp(r, other.r, amount), lerp(g, other.g, amount), lerp(b, other.b, amount),
          lerp(a, other.a, amount)};
}

}  // namespace quillset::kit
