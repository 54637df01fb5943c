#pragma once
// An sRGB colour with straight alpha, as theme sets write it: "#RRGGBB" or
// "#RRGGBBAA". Components and the UI layer receive theme colours in this form
// and turn them into whatever the toolkit draws with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillset::kit {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0xFF;

  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;

  // "#RRGGBB" or "#RRGGBBAA" (either case of hex digit); anything else,
  // including the short "#RGB" forms, is rejected.
  static std::optional<Rgba> parse_hex(std::string_view text);

  // Upper-case "#RRGGBB" when opaque, "#RRGGBBAA" otherwise.
  std::string hex() const;
  // "rgba(r,g,b,alpha)" for style sheets.
  std::string css() const;

  // Mixes towards `other` by `amount` in [0, 1], alpha included.
  Rgba mix(const Rgba& other, float amount) const;
  Rgba with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
};

}  // namespace quillset::kit
