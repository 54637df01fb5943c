#pragma once
// The icons' own reader and painter: the small part of SVG that icon sets
// drawn on a square grid use (one <svg> with a viewBox holding path, circle,
// ellipse, line, rect, polyline and polygon shapes, painted with none or
// currentColor, stroked with a width, caps and joins), drawn with cairo, which
// the toolkit has loaded anyway. A full SVG library would cost the process
// several MiB of mappings for a dozen glyphs. Anything outside that part
// (styles, transforms, groups, gradients, text, entities, colours other than
// currentColor) refuses the whole document, so an icon is drawn as its
// author meant it or not at all.

#include <cstdint>
#include <string_view>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/gui/color.h"

// cairo's type is only named here, so including this pulls no cairo header in.
typedef struct _cairo cairo_t;

namespace quillset::gui::detail {

enum class SvgIconError {
  TooLarge,      // more bytes, shapes or path segments than an icon has
  NotWellFormed, // not the markup, numbers or path data it claims to be
  Unsupported,   // well formed, but outside the part of SVG read here
};

std::string_view display(SvgIconError error);

// A shape's outline in the document's user units, arcs already turned into
// cubic curves.
struct SvgPathOp {
  enum class Kind : std::uint8_t { Move, Line, Curve, Close } kind;
  // Move and Line use the first point, Curve all three (the last is where it ends).
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
};

enum class SvgPaint : std::uint8_t { None, CurrentColor, Black };
enum class SvgLineCap : std::uint8_t { Butt, Round, Square };
enum class SvgLineJoin : std::uint8_t { Miter, Round, Bevel };

struct SvgShape {
  std::vector<SvgPathOp> path;
  SvgPaint fill = SvgPaint::Black;
  SvgPaint stroke = SvgPaint::None;
  bool even_odd = false;
  double stroke_width = 1;
  double miter_limit = 4;
  SvgLineCap line_cap = SvgLineCap::Butt;
  SvgLineJoin line_join = SvgLineJoin::Miter;
};

struct SvgIcon {
  double view_x = 0, view_y = 0, view_width = 0, view_height = 0;
  std::vector<SvgShape> shapes;
};

[[nodiscard]] Result<SvgIcon, SvgIconError> parse_svg_icon(std::string_view document);

// Draws the icon into the square (0, 0, side, side) of `cr`'s user space,
// its viewBox fitted and centred, currentColor painted in `tint`.
void draw_svg_icon(cairo_t* cr, const SvgIcon& icon, Rgba tint, double side);

}  // namespace quillset::gui::detail
