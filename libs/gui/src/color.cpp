/*
 * Converts Rgba colors to and from text: from_hex parses "#RRGGBB" or "#RRGGBBAA", hex writes the
 * shortest of those two forms, and css writes a CSS rgba() string.
 */
#include "quillset/gui/color.h"

#include <fmt/format.h>

namespace quillset::gui {
namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Rgba> Rgba::from_hex(std::string_view text) {
  if (text.empty() || text.front() != '#' || (text.size() != 7 && text.size() != 9)) {
    return std::nullopt;
  }
  std::uint8_t channels[4] = {0, 0, 0, 255};
  // Each pass reads one two-digit pair, so 7 characters fill three channels and leave alpha at
  // 255; "#FF8000" gives 255,128,0,255.
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    const int high = hex_digit(text[1 + i * 2]);
    const int low = hex_digit(text[2 + i * 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

// Alpha is written as a 0 to 1 fraction with up to four significant digits, so 128 prints as
// 0.502.
std::string Rgba::css() const { return fmt::format("rgba({},{},{},{:.4g})", r, g, b, a / 255.0); }

std::string Rgba::hex() const {
  // Opaque colors drop the alpha pair, so the output of hex() reads back through from_hex as the
  // same color.
  if (a == 0xFF) return fmt::format("#{:02X}{:02X}{:02X}", r, g, b);
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", r, g, b, a);
}

}  // namespace quillset::gui
