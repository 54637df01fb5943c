#pragma once
// Colours in element styles are theme colour keys ("background",
// "muted.foreground", ...). The component kit owns the theme and installs a
// resolver that turns a key into a colour; the layer asks it every time it
// styles a window, so a theme change only needs a restyle.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillset::gui {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  friend bool operator==(const Rgba&, const Rgba&) = default;

  // "#RRGGBB" or "#RRGGBBAA" (case-insensitive hex); none otherwise.
  static std::optional<Rgba> from_hex(std::string_view text);
  // CSS form: "rgba(r,g,b,a)" with a in [0,1].
  std::string css() const;
  // Upper-case "#RRGGBB" when opaque, "#RRGGBBAA" otherwise.
  std::string hex() const;
};

using ColorResolver = std::function<std::optional<Rgba>(std::string_view key)>;

// Produces extra CSS for every window; it may resolve colour keys.
using StylesheetHook = std::function<std::string(const ColorResolver& resolve)>;

}  // namespace quillset::gui
