// The icon painter against librsvg, the library the icons were drawn with
// before: every icon the program bundles, in an opaque and a translucent
// tint, at the sizes the kit uses and at twice them (a scaled output), must
// come out the same but for antialiasing noise. librsvg is linked into this
// test only.
#include <gtest/gtest.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/app_assets.h"
#include "quillset/gui/detail/svg_icon.h"

namespace quillset_desktop {
namespace {

using quillset::gui::Rgba;

struct Pixels {
  int side = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, as cairo keeps them
};

Pixels pixels_of(cairo_surface_t* surface, int side) {
  cairo_surface_flush(surface);
  Pixels out{side, {}};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < side; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    out.argb.insert(out.argb.end(), row, row + side);
  }
  cairo_surface_destroy(surface);
  return out;
}

Pixels with_librsvg(std::string_view svg, Rgba tint, int side) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (handle == nullptr) {
    ADD_FAILURE() << (error ? error->message : "librsvg refused the icon");
    g_clear_error(&error);
    return pixels_of(surface, side);
  }
  const std::string sheet = fmt::format("svg {{ color: {}; }}", tint.css());
  rsvg_handle_set_stylesheet(handle, reinterpret_cast<const guint8*>(sheet.data()), sheet.size(), nullptr);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
  EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, nullptr));
  cairo_destroy(cr);
  g_object_unref(handle);
  return pixels_of(surface, side);
}

Pixels with_painter(const quillset::gui::detail::SvgIcon& icon, Rgba tint, int side) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  quillset::gui::detail::draw_svg_icon(cr, icon, tint, side);
  cairo_destroy(cr);
  return pixels_of(surface, side);
}

struct Difference {
  int max_channel = 0;     // the largest difference of one channel of one pixel, 0-255
  double mean_alpha = 0;   // the mean alpha difference over the picture, 0-255
  int covered = 0;         // pixels either painter touched
};

Difference compare(const Pixels& a, const Pixels& b) {
  Difference d;
  double alpha_sum = 0;
  for (std::size_t i = 0; i < a.argb.size(); ++i) {
    if (a.argb[i] != 0 || b.argb[i] != 0) ++d.covered;
    for (int shift : {0, 8, 16, 24}) {
      const int ca = static_cast<int>((a.argb[i] >> shift) & 0xff);
      const int cb = static_cast<int>((b.argb[i] >> shift) & 0xff);
      d.max_channel = std::max(d.max_channel, std::abs(ca - cb));
      if (shift == 24) alpha_sum += std::abs(ca - cb);
    }
  }
  d.mean_alpha = alpha_sum / static_cast<double>(a.argb.size());
  return d;
}

TEST(IconPixels, EveryBundledIconMatchesLibrsvg) {
  AppAssets assets;
  const std::vector<std::string> paths = assets.list("icons/");
  // The kit's six and the program's own nineteen.
  ASSERT_EQ(paths.size(), 25u);
  const Rgba tints[] = {{0x1f, 0x2a, 0x44, 0xff}, {0xe0, 0x6c, 0x75, 0x80}};
  int worst = 0;
  for (const std::string& path : paths) {
    auto bytes = assets.load(path);
    ASSERT_TRUE(bytes && *bytes) << path;
    const std::string_view svg = (*bytes)->as_text();
    auto icon = quillset::gui::detail::parse_svg_icon(svg);
    ASSERT_TRUE(icon) << path << ": " << quillset::gui::detail::display(icon.error());
    for (int size : {16, 24, 48}) {
      for (int scale : {1, 2}) {
        for (const Rgba& tint : tints) {
          const int side = size * scale;
          SCOPED_TRACE(fmt::format("{} at {} px, scale {}, tint {}", path, size, scale, tint.css()));
          const Difference d = compare(with_librsvg(svg, tint, side), with_painter(*icon, tint, side));
          worst = std::max(worst, d.max_channel);
          // Both drew the icon, not an empty square.
          EXPECT_GT(d.covered, side);
          EXPECT_LE(d.max_channel, 4);
          EXPECT_LE(d.mean_alpha, 0.1);
        }
      }
    }
  }
  RecordProperty("worst_channel_difference", worst);
  std::printf("worst channel difference: %d\n", worst);
}

}  // namespace
}  // namespace quillset_desktop
