// Feeds arbitrary bytes to the icon reader, as a damaged or foreign icon
// document would, and draws whatever it accepts: a refusal must name its
// reason, and an accepted icon must draw without reading or writing past the
// picture.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillset/gui/detail/svg_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillset::gui::detail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto icon = parse_svg_icon(text);
  if (!icon) {
    if (display(icon.error()).empty()) std::abort();
    return 0;
  }
  if (icon->view_width <= 0 || icon->view_height <= 0) std::abort();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(surface);
  draw_svg_icon(cr, *icon, quillset::gui::Rgba{0x12, 0x34, 0x56, 0x80}, 32);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return 0;
}
